#include "mailing/address_check.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>

#include "support/text.h"

namespace varnolt {
namespace {

// Anchored by ^...$; dot matches line breaks; $ only at the very end. \w takes the
// letters and digits of every script (PCRE2_UCP), so a domain ending in ".рф" is one.
constexpr std::string_view kAddressPattern = R"(^.{1,}@{1}.+\.{1}\w+$)";

// Characters an address must not begin with.
constexpr std::array<char32_t, 30> kForbiddenFirst = {
    U'Ё', U'Ъ', U'ъ', U'ё', U'~', U'`', U'!', U'@', U'#', U'$', U'%', U'^', U'&',  U'*', U'=',
    U')', U'(', U'?', U':', U';', U'№', U'"', U'{', U'}', U'[', U']', U'|', U'\\', U'/', U'\''};

struct Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    pcre2_match_context* context = nullptr;
};
Compiled g_pattern;

// A control character (C0, DEL or C1) has no place in an address; a line break or tab
// would also split the stored row.
bool HoldsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

char32_t FirstCodePoint(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80 || text.size() < 2) return b0;
    const auto b1 = static_cast<unsigned char>(text[1]) & 0x3Fu;
    if ((b0 & 0xE0u) == 0xC0u) return ((b0 & 0x1Fu) << 6) | b1;
    if ((b0 & 0xF0u) == 0xE0u && text.size() >= 3)
        return ((b0 & 0x0Fu) << 12) | (b1 << 6) | (static_cast<unsigned char>(text[2]) & 0x3Fu);
    return b0;
}

}  // namespace

void CompileAddressPattern() {
    if (g_pattern.code) return;
    int error = 0;
    PCRE2_SIZE offset = 0;
    g_pattern.code = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(kAddressPattern.data()), kAddressPattern.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (!g_pattern.code) return;
    pcre2_jit_compile(g_pattern.code, PCRE2_JIT_COMPLETE);
    g_pattern.match = pcre2_match_data_create_from_pattern(g_pattern.code, nullptr);
    // A pathological line (megabytes of '@' and '.') must not stall a load: past this
    // many backtracking steps the address counts as invalid.
    g_pattern.context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(g_pattern.context, 1'000'000);
}

void ReleaseAddressPattern() {
    pcre2_match_context_free(g_pattern.context);
    pcre2_match_data_free(g_pattern.match);
    pcre2_code_free(g_pattern.code);
    g_pattern = {};
}

RecipientStatus ValidateAddress(std::string_view text) {
    if (text.empty()) return StatusEmpty;
    CompileAddressPattern();
    if (!g_pattern.code || !IsValidUtf8(text) || HoldsControlCharacter(text)) return StatusInvalid;
    const int rc =
        pcre2_match(g_pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                    PCRE2_NO_UTF_CHECK, g_pattern.match, g_pattern.context);
    if (rc < 0) return StatusInvalid;
    // Two memchr, not find_first_of's memchr of the set for every character.
    if (text.find(';') != std::string_view::npos || text.find(',') != std::string_view::npos)
        return StatusInvalid;
    const char32_t first = FirstCodePoint(text);
    for (char32_t c : kForbiddenFirst)
        if (c == first) return StatusInvalid;
    return StatusOk;
}

}  // namespace varnolt
