// The IRC formatting codes, spelled so that a test's text reads as what it
// means: Codes("{B}bold{B} {C}04red") is "\x02" "bold\x02 \x03" "04red".
//
//   {B} bold 0x02   {U} underline 0x1F   {C} colour 0x03   {R} reverse 0x16
//   {O} reset 0x0F
//
// Every other character stands for itself. Platform-free, for both builds.
#pragma once

#include <cstring>
#include <string>

namespace tarnidx::test {

inline std::string Codes(const char* spelled) {
    static const char kLetters[] = "BUCRO";
    static const char kBytes[] = "\x02\x1F\x03\x16\x0F";
    std::string text;
    for (const char* c = spelled; *c != '\0'; ++c) {
        const char* letter =
            c[0] == '{' && c[1] != '\0' && c[2] == '}' ? std::strchr(kLetters, c[1]) : nullptr;
        if (letter && *letter != '\0') {
            text += kBytes[letter - kLetters];
            c += 2;
        } else {
            text += *c;
        }
    }
    return text;
}

} // namespace tarnidx::test
