// Small text helpers shared by error messages and decoders.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace ledgerfoil {

// Text in double quotes with escapes, for error messages (the "%q" of message templates):
// \" \\ \n \t etc., other control bytes and invalid UTF-8 as \xNN; valid UTF-8 is kept.
std::string quote(std::string_view text);

// Length of the valid UTF-8 sequence that starts at text[at] (1 for ASCII), or 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8SequenceLength(std::string_view text, size_t at);

// `text` without leading and trailing ASCII white space.
std::string_view trimSpace(std::string_view text);

// The system's message for `ec`, starting lower-case like the till's own sentences
// ("permission denied").
std::string systemMessage(const std::error_code& ec);

}  // namespace ledgerfoil
