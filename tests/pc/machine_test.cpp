// The machine clock in virtual time, the keyboard and console, the heap and the exit path.
#include "gfx/toolkit.h"
#include "host/headless.h"
#include "pc/bios.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/system.h"

#include <gtest/gtest.h>

namespace {

using namespace pc;

// Fixture that boots the machine afresh on its own headless host before each test. The tests drive
// the program-side calls and then read the results back from `machine()`, from the clock `now()`
// and from what the host recorded. Time here is virtual: it moves on through waits and key tests,
// so exact times can be expected.
class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override { boot(host, {}); }
    // Runs `body` as a program does; returns its exit code, or -1 when it returns normally.
    template <typename F>
    int run(F body) {
        // A program's end arrives as a thrown `ProgramExit`; catching it here lets the test go on
        // and check what the exit left behind. The codes expected below (7, 203 and 255) cannot be
        // mistaken for the -1 of a normal return.
        try {
            body();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
    host::HeadlessHost host;
};

TEST_F(MachineTest, WaitRetraceReturnsExactlyAtTheNextRetraceStart) {
    SetMode13h();
    // Worked out before the wait, because the wait itself moves the clock.
    const double expected = vga::next_retrace_start(machine().vga, now());
    WaitRetrace();
    EXPECT_NEAR(now(), expected, 1e-8);
    EXPECT_TRUE(vga::in_retrace(machine().vga, now()));
    // Called while the retrace is in progress, it waits for the start of the next one.
    const double period = 1.0 / vga::geometry(machine().vga).refresh_hz;
    // The clock now stands at the very start of a retrace. A wait that returned at once while a
    // retrace is in progress would leave it at `expected`, so the check below demands one whole
    // period more.
    WaitRetrace();
    EXPECT_NEAR(now(), expected + period, 1e-8);
}

TEST_F(MachineTest, EveryRetraceStartPresentsOnePicture) {
    SetMode13h();
    const uint64_t before = host.frames_presented();
    for (int i = 0; i < 10; ++i) WaitRetrace();
    EXPECT_EQ(host.frames_presented() - before, 10u);
    EXPECT_EQ(host.last_frame().width, 320);
    EXPECT_EQ(host.last_frame().height, 200);
}

// A host that wants only the pictures from `from` on, as a seeking host does.
class PickyHost final : public host::HeadlessHost {
  public:
    double from = 0.0;
    int asked = 0;
    bool wants_picture(double t) override {
        ++asked;
        return t >= from;
    }
};

TEST(MachinePictureTest, PicturesAHostDeclinesAreNotDrawnButTimeAndTheCountMoveOn) {
    struct Case {
        int retraces; // retrace waits in the run
        int skipped;  // the first ones the host declines
    };
    for (const Case c : {Case{10, 0}, Case{10, 4}, Case{10, 10}, Case{1, 1}}) {
        PickyHost picky;
        boot(picky, {});
        SetMode13h();
        const double period = 1.0 / vga::geometry(machine().vga).refresh_hz;
        const double first = vga::next_retrace_start(machine().vga, now());
        // The limit lies half a period before the first picture wanted, so rounding cannot tip a
        // picture to the wrong side. With 4 skipped it is `first` + 3.5 periods: retraces 0 to 3
        // are declined and 4 to 9 accepted. With 0 skipped it lies before `first`, and nothing is
        // declined.
        picky.from = first + (c.skipped - 0.5) * period;
        const uint64_t count0 = machine().clock.frames;
        for (int i = 0; i < c.retraces; ++i) WaitRetrace();
        SCOPED_TRACE(testing::Message() << c.retraces << " retraces, " << c.skipped << " skipped");
        // The host is asked once per retrace, whether it then takes the picture or not.
        EXPECT_EQ(picky.asked, c.retraces);
        EXPECT_EQ(picky.frames_presented(), static_cast<uint64_t>(c.retraces - c.skipped));
        EXPECT_EQ(machine().clock.frames - count0, static_cast<uint64_t>(c.retraces));
        EXPECT_NEAR(machine().clock.last_frame, first + (c.retraces - 1) * period, 1e-8);
        if (c.retraces > c.skipped) {
            // The pictures drawn keep their own time and place in the count.
            EXPECT_NEAR(picky.last_frame().time, first + (c.retraces - 1) * period, 1e-8);
            // The index is the count before the retrace is added, and declined pictures use up
            // numbers too: after 10 retraces the last picture has index `count0` + 9, even when
            // the first 4 were skipped.
            EXPECT_EQ(picky.last_frame().index, count0 + c.retraces - 1);
            EXPECT_EQ(picky.last_frame().width, 320);
        }
    }
    // The machine is left on a host that outlives the test.
    static host::HeadlessHost idle;
    boot(idle, {});
}

TEST_F(MachineTest, AFrameLoopWithoutRetraceWaitTakesOneRefreshPerKeyTest) {
    SetMode13h();
    WaitRetrace();
    // Uses up the key test that the retrace wait above covers, so that none of the 70 counted
    // below has a wait before it.
    console::key_pressed();
    const double t0 = now();
    for (int i = 0; i < 70; ++i) console::key_pressed();
    const double period = 1.0 / vga::geometry(machine().vga).refresh_hz;
    EXPECT_NEAR(now() - t0, 70 * period, 1e-6);
    // With a retrace wait in each frame, the key test adds no time of its own.
    const double t1 = now();
    for (int i = 0; i < 10; ++i) {
        WaitRetrace();
        console::key_pressed();
    }
    // The loop of 70 key tests took whole periods from a retrace start, so `t1` is at a retrace
    // start again and ten waits take exactly ten periods.
    EXPECT_NEAR(now() - t1, 10 * period, 1e-6);
}

TEST_F(MachineTest, KeyboardBufferHoldsFifteenKeystrokes) {
    // Nothing reads the buffer meanwhile, so strokes 16 to 20 find it full: they are dropped and
    // counted as overflows.
    for (int i = 0; i < 20; ++i) keyboard::key_stroke(machine().keyboard, 0x1E, 'a');
    EXPECT_EQ(keyboard::count(machine().keyboard), 15);
    EXPECT_EQ(machine().keyboard.overflows, 5);
}

TEST_F(MachineTest, ExtendedKeyReadsAsZeroThenScanCodeAndStaysPendingUntilBoth) {
    host.add_key(0.0, 0x48, 0xE0); // grey up arrow
    host.add_key(0.0, 0x3B, 0x00); // F1
    host.add_key(0.0, 0x1E, 'a');
    std::vector<int> got;
    while (console::key_pressed()) got.push_back(console::read_key());
    // The leading 0 is what tells a program that a scan code follows; without it, 48h would read
    // as the letter H and 3Bh as a semicolon. Both E0h and 00h in the character byte mark such a
    // key.
    EXPECT_EQ(got, (std::vector<int>{0, 0x48, 0, 0x3B, 'a'}));
}

TEST_F(MachineTest, KeyReadWaitsForTheNextScriptedKey) {
    host.add_key(2.5, 0x1C, 0x0D);
    // With no key waiting, the read moves the virtual clock on to the scripted key's time instead
    // of returning early.
    EXPECT_EQ(console::read_key(), 0x0D);
    EXPECT_NEAR(now(), 2.5, 1e-6);
}

TEST_F(MachineTest, CtrlBreakEndsTheProgramAtTheNextKeyReadWithCaretC) {
    host.add_key(0.0, 0x1E, 'a');
    host.add_event(0.0, {KeyEvent::Kind::Break, 0, 0});
    int exit_procs = 0;
    // Static, so that the lambda below can reach the test's local counter without a capture.
    static int* counter = nullptr;
    counter = &exit_procs;
    SetExitProc([] { ++*counter; });
    console::write_line("before");
    // Ctrl-Break leaves the word 0000h in the emptied buffer, so the key test sees it.
    EXPECT_TRUE(console::key_pressed());
    // The 'a' typed before the break is never delivered: the read ends the program, and the buffer
    // is empty afterwards.
    const int code = run([] { console::read_key(); });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(exit_procs, 1);
    ASSERT_FALSE(host.lines().empty());
    EXPECT_EQ(host.lines().back(), "^C");
    EXPECT_FALSE(keyboard::has_key(machine().keyboard));
}

TEST_F(MachineTest, CtrlBreakIsAlsoSeenByTheNextTextWrite) {
    host.add_event(0.0, {KeyEvent::Kind::Close, 0, 0});
    pc::sync();
    // The write finds the close request before it puts anything out, so only "^C" reaches the host
    // and the exit code is the same 255 as for Ctrl-Break.
    EXPECT_EQ(run([] { console::write_line("never"); }), 255);
    EXPECT_EQ(host.lines(), (std::vector<std::string>{"^C"}));
}

TEST_F(MachineTest, ConsoleWritesIntoTheTextPageAndMirrorsLines) {
    console::startup();
    console::write("Hi");
    // The host gets a line only once it is ended, so the two writes arrive as one.
    console::write_line(" there");
    EXPECT_EQ(text_page()[0], 'H');
    // The page holds a character byte and an attribute byte for each cell, which makes a row of 80
    // cells 160 bytes long.
    EXPECT_EQ(text_page()[1], 0x07);
    EXPECT_EQ(text_page()[160], ' '); // next row untouched
    EXPECT_EQ(host.lines(), (std::vector<std::string>{"Hi there"}));
    EXPECT_EQ(machine().bios.cursor_row, 1);
}

TEST_F(MachineTest, ConsoleScrollsAtTheBottomLine) {
    console::startup();
    for (int i = 0; i < 26; ++i) console::write_line("line " + std::to_string(i));
    // Line 0 and 1 scrolled off; line 2 is now at the top and the bottom row is blank.
    EXPECT_EQ(text_page()[10], '2');
    EXPECT_EQ(text_page()[24 * 160], ' ');
    EXPECT_EQ(host.lines().size(), 26u);
}

TEST_F(MachineTest, ConsoleWritesNothingWhileAFileErrorIsPending) {
    console::startup();
    SetInOutRes(100);
    console::write_line("hidden");
    EXPECT_TRUE(host.lines().empty());
    // Reading the code also clears it, which is why the next write comes through.
    EXPECT_EQ(IOResult(), 100);
    console::write_line("shown");
    EXPECT_EQ(host.lines(), (std::vector<std::string>{"shown"}));
}

TEST_F(MachineTest, ConsoleStartupSwitchesGraphicsModesToText) {
    SetMode13h();
    console::startup();
    EXPECT_EQ(bios::video_mode(), 3);
    EXPECT_FALSE(vga::geometry(machine().vga).graphics);
}

TEST(HeapTest, BlocksComeBackZeroedAndTheLargestFreeBlockIsReported) {
    heap::State h;
    heap::reset(h, 3 * 65536 + 100);
    uint8_t* a = heap::allocate(h, 65536);
    uint8_t* b = heap::allocate(h, 65536);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a[5] = 9;
    // The size is rounded up to a multiple of 16, so the odd 100 bytes count as 112. Two blocks of
    // 65536 are gone, which leaves 65536 + 112 at the end.
    EXPECT_EQ(heap::largest_free(h), 65536u + 112);
    heap::release(h, a);
    // Block `b` lies between the hole left by `a` and the free end, so the two cannot merge, and
    // the end remains the larger.
    EXPECT_EQ(heap::largest_free(h), 65536u + 112);
    uint8_t* c = heap::allocate(h, 65536);
    EXPECT_EQ(c, a); // first fit takes the hole again
    EXPECT_EQ(c[5], 0);
    EXPECT_NE(heap::allocate(h, 65536), nullptr);
    // The allocation before took 65536 bytes of the end and left 112 there, so this one gets null.
    // The three blocks in use are `b`, `c` and that one.
    EXPECT_EQ(heap::allocate(h, 65536), nullptr);
    EXPECT_EQ(heap::blocks_in_use(h), 3u);
}

TEST_F(MachineTest, RunningOutOfHeapIsRuntimeError203AfterTheExitChain) {
    MachineConfig small;
    small.heap_budget = 2 * 65536;
    // Boots again over the machine from `SetUp`, now with room for just two of the three blocks
    // requested below. The name given with the failing request appears in the error line.
    boot(host, {}, small);
    static std::vector<std::string>* order = nullptr;
    std::vector<std::string> seen;
    order = &seen;
    SetExitProc([] { order->push_back("exit proc"); });
    const int code = run([] {
        GetMem(65536, "First");
        GetMem(65536, "Second");
        GetMem(65536, "Third");
    });
    EXPECT_EQ(code, 203);
    EXPECT_EQ(seen, (std::vector<std::string>{"exit proc"}));
    EXPECT_EQ(host.lines(), (std::vector<std::string>{"Runtime error 203 at Third."}));
}

TEST_F(MachineTest, ExitChainRunsEachProcedureOnceInReverseOrderOfInstalling) {
    static std::vector<int>* order = nullptr;
    static ExitProcedure saved_a = nullptr;
    static ExitProcedure saved_b = nullptr;
    std::vector<int> seen;
    order = &seen;
    saved_a = GetExitProc();
    SetExitProc([] {
        // Each procedure first puts back the one it found installed, so the exit code finds the
        // next link when this one returns. `Halt` starts with the last installed, which records 2
        // and has restored the first, which then records 1.
        SetExitProc(saved_a);
        order->push_back(1);
    });
    saved_b = GetExitProc();
    SetExitProc([] {
        SetExitProc(saved_b);
        order->push_back(2);
    });
    EXPECT_EQ(run([] { Halt(7); }), 7);
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));
}

} // namespace
