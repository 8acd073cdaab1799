// velmaron-capture: the demo run in virtual time on the headless host and recorded to video,
// pictures, sound and a trace of its music clock. The same command records the same bytes on
// every run.
#include "capture/options.h"
#include "capture/recorder.h"
#include "demo/standard_files.h"
#include "os/arguments.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv) {
    demo::OpenStandardFiles();
    // The arguments as UTF-8, which every name in the program is.
    std::vector<std::string> args = os::Arguments(argc, argv);
    std::vector<char*> utf8;
    for (std::string& arg : args) utf8.push_back(arg.data());
    utf8.push_back(nullptr);
    const capture::ParseResult parsed =
        capture::ParseCommandLine(static_cast<int>(args.size()), utf8.data());
    switch (parsed.action) {
    case capture::Action::Help:
        std::cout << capture::HelpText();
        return 0;
    case capture::Action::Version:
        std::cout << "velmaron-capture " VELMARON_VERSION "\n";
        return 0;
    case capture::Action::Error:
        std::cerr << "velmaron-capture: " << parsed.error << '\n';
        if (parsed.help_hint) std::cerr << "Try 'velmaron-capture --help' for more.\n";
        return capture::kExitUsage;
    case capture::Action::Run:
        break;
    }
    try {
        return capture::Record(parsed.options);
    } catch (const std::bad_alloc&) {
        std::cerr << "velmaron-capture: out of memory\n";
        return capture::kExitOsError;
    } catch (const std::system_error& e) {
        std::cerr << "velmaron-capture: " << e.what() << '\n';
        return capture::kExitOsError;
    } catch (const std::exception& e) {
        std::cerr << "velmaron-capture: " << e.what() << '\n';
        return capture::kExitSoftware;
    }
}
