// Names for the cases of parameterised tests, made from what a row of the table holds, so that
// a test's name says which row it is (test names take letters, digits and underscores only).
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace testing_support {

// `text` with every character a name cannot hold spelled out as a word: "/R" -> "SlashR",
// "1:30" -> "1Colon30", " 5" -> "Space5"; the empty text is "Empty".
inline std::string Spelled(std::string_view text) {
    if (text.empty()) return "Empty";
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
            continue;
        }
        switch (c) {
        case ' ':
            out += "Space";
            break;
        case '-':
            out += "Minus";
            break;
        case '+':
            out += "Plus";
            break;
        case '.':
            out += "Dot";
            break;
        case ':':
            out += "Colon";
            break;
        case '/':
            out += "Slash";
            break;
        case ',':
            out += "Comma";
            break;
        case '_':
            out += "_";
            break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "X%02X", static_cast<unsigned char>(c));
            out += buf;
        }
        }
    }
    return out;
}

// A phrase as one word: "shaded tunnel" -> "ShadedTunnel", "set-up" -> "SetUp".
inline std::string Camel(std::string_view phrase) {
    std::string out;
    bool upper = true;
    for (const char c : phrase) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out.empty() ? "Empty" : out;
}

// A number as %g writes it, spelled: -4 -> "Minus4", 0.8 -> "0Dot8".
inline std::string Number(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return Spelled(buf);
}

// A byte or word in hexadecimal, as the PC's documents write it: 0x13 -> "13h".
inline std::string Hex(unsigned value, int digits = 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*Xh", digits, value);
    return buf;
}

} // namespace testing_support
