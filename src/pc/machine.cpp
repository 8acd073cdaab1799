#include "pc/machine.h"

#include <cmath>

namespace pc {
namespace {

Machine g_machine;
bool g_booted = false;
std::vector<KeyEvent> g_events;

// Status reads sample the port a nanosecond after the edge the machine idled to, so that the
// read lands inside the new state whatever the rounding of the edge's time.
constexpr double kEdgeSettle = 1e-9;

void present(double at) {
    Machine& m = g_machine;
    m.clock.last_frame = at;
    if (!m.host->wants_picture(at)) {
        ++m.clock.frames;
        return;
    }
    vga::render(m.vga, at, m.frame);
    m.frame.time = at;
    m.frame.index = m.clock.frames++;
    m.host->present(m.frame);
}

void present_due(double t) {
    Machine& m = g_machine;
    double next = vga::next_retrace_start(m.vga, m.clock.last_frame);
    if (next > t) return;
    if (!m.host->virtual_time()) {
        // A real display only wants the newest picture; retraces missed meanwhile are skipped.
        const double period = 1.0 / vga::geometry(m.vga).refresh_hz;
        next += std::floor((t - next) / period) * period;
        while (next > t) next -= period;
        present(next);
        return;
    }
    // Virtual time records every retrace start; the screen has not changed between them.
    for (int guard = 0; next <= t && guard < 1'000'000; ++guard) {
        present(next);
        next = vga::next_retrace_start(m.vga, next);
    }
}

void take_input() {
    Machine& m = g_machine;
    g_events.clear();
    m.host->poll_input(g_events);
    for (const KeyEvent& e : g_events) {
        switch (e.kind) {
        case KeyEvent::Kind::Key:
            keyboard::key_stroke(m.keyboard, e.scan, e.ascii);
            break;
        case KeyEvent::Kind::Break:
        case KeyEvent::Kind::Close:
            keyboard::ctrl_break(m.keyboard);
            console::on_break();
            break;
        }
    }
}

// The time at which the vertical retrace bit of the status port next changes.
double next_status_change(double t) {
    const vga::State& v = g_machine.vga;
    if (!vga::in_retrace(v, t)) return vga::next_retrace_start(v, t);
    const vga::Geometry g = vga::geometry(v);
    const double line = g.h_total_dots / g.dot_clock;
    const double start = vga::next_retrace_start(v, t) - g.v_total_lines * line;
    return start + (g.v_retrace_end - g.v_retrace_start) * line;
}

} // namespace

Machine& machine() {
    return g_machine;
}

bool booted() {
    return g_booted;
}

void boot(Host& host, std::vector<std::string> args, const MachineConfig& config) {
    Machine& m = g_machine;
    m.host = &host;
    m.config = config;
    vga::reset(m.vga);
    keyboard::reset(m.keyboard);
    bios::reset(m.bios);
    console::reset(m.console);
    heap::reset(m.heap, config.heap_budget);
    system::reset(m.system, std::move(args));
    m.clock = ClockState{};
    m.clock.last_frame = host.now();
    g_booted = true;
    bios::set_video_mode(0x03);
}

double now() {
    return g_machine.host->now();
}

void sync() {
    Machine& m = g_machine;
    ++m.clock.activity;
    present_due(m.host->now());
    take_input();
}

void idle_until(double t) {
    Machine& m = g_machine;
    if (t > m.host->now()) m.host->wait_until(t);
    sync();
}

bool idle_for_input(double t) {
    Machine& m = g_machine;
    // Wake at every retrace start meanwhile, so the picture keeps coming.
    const double frame = vga::next_retrace_start(m.vga, m.host->now());
    const bool more = m.host->wait_for_input(std::min(t, frame));
    sync();
    return more || frame < t;
}

uint8_t inp(uint16_t port) {
    Machine& m = g_machine;
    if (port != vga::kInputStatus1) {
        ++m.clock.activity;
        return vga::port_in(m.vga, port, m.host->now());
    }
    present_due(m.host->now());
    const double t = m.host->now();
    uint8_t v = vga::port_in(m.vga, port, t);
    const bool polling = m.clock.status_activity == m.clock.activity;
    if (polling && ((v ^ m.clock.last_status) & vga::kStatusVRetrace) == 0) {
        // The program is polling: idle until the retrace bit changes instead of spinning.
        // The poll would have seen the change the moment it happened, however late the host
        // wakes; a retrace pulse is only 64 microseconds long.
        const double edge = next_status_change(t) + kEdgeSettle;
        idle_until(edge);
        v = vga::port_in(m.vga, port, edge);
        if (v & vga::kStatusVRetrace) m.clock.waited_since_key_test = true;
    }
    m.clock.last_status = v;
    m.clock.status_activity = m.clock.activity;
    return v;
}

void outp(uint16_t port, uint8_t value) {
    Machine& m = g_machine;
    ++m.clock.activity;
    vga::port_out(m.vga, port, value, m.host->now());
}

void key_test_pacing() {
    Machine& m = g_machine;
    if (!m.clock.waited_since_key_test) {
        idle_until(vga::next_retrace_start(m.vga, m.host->now()) + kEdgeSettle);
    } else {
        sync();
    }
    m.clock.waited_since_key_test = false;
}

uint8_t* video_window() {
    return g_machine.vga.window.data();
}
uint8_t* text_page() {
    return g_machine.vga.text.data();
}

} // namespace pc
