// The process's environment, which the children it starts later inherit: set and unset by
// name, for the tests and tools that choose what a program finds there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace os {

// Sets `name` to `value`, or removes it for no value; false when the system refuses.
inline bool SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    // An empty value removes the name here; the C library passes it on to the system's own.
    return ::_putenv_s(name.c_str(), value ? value->c_str() : "") == 0;
#else
    return value ? ::setenv(name.c_str(), value->c_str(), 1) == 0 : ::unsetenv(name.c_str()) == 0;
#endif
}

// The value of `name`, none when it is not set.
inline std::optional<std::string> Environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Holds `name` at `value` (or unset) while the object lives; the value before comes back.
class EnvironmentIs {
  public:
    EnvironmentIs(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), saved_(Environment(name_)) {
        SetEnvironment(name_, value);
    }
    ~EnvironmentIs() { SetEnvironment(name_, saved_); }
    EnvironmentIs(const EnvironmentIs&) = delete;
    EnvironmentIs& operator=(const EnvironmentIs&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace os
