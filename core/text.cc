#include "text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

std::size_t utf8_sequence(std::string_view s, std::uint32_t& cp) {
  if (s.empty()) return 0;
  const auto byte = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length;
  if (lead < 0x80) {
    length = 1, cp = lead;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i) & 0x3Fu);
  }
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

namespace {

bool plain_byte(std::uint8_t b, bool quote) {
  return b >= 0x20 && b < 0x7F && b != '\\' && !(quote && b == '"');
}

}  // namespace

std::size_t plain_run(std::string_view s, std::size_t from, bool quote) {
  std::size_t at = from;
#ifndef PFH_PLAIN_TEXT_RUNS
#ifdef __SSE2__
  // Sixteen bytes at once, where the machine has the instructions: a byte stops the run when it
  // is not above 0x1F or not below 0x7F as a signed byte (which takes in all from 0x80), or is
  // a stopping character. The mask tells exactly where.
  const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F),
                backslash = _mm_set1_epi8('\\'), stopper = _mm_set1_epi8(quote ? '"' : '\\');
  const auto stops16 = [&](std::size_t i) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(w, low), _mm_cmplt_epi8(w, high));
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(w, backslash), _mm_cmpeq_epi8(w, stopper));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(stop, plain))) ^ 0xFFFFu;
  };
  for (; s.size() - at >= 16; at += 16)
    if (const unsigned m = stops16(at); m != 0)
      return at + static_cast<std::size_t>(std::countr_zero(m)) - from;
  // A shorter rest is looked at as the last sixteen bytes, when there are as many: those before
  // it are plain, so the first stop there is the run's end.
  if (at != s.size() && s.size() - from >= 16) {
    const std::size_t last = s.size() - 16;
    const unsigned m = stops16(last);
    return (m != 0 ? last + static_cast<std::size_t>(std::countr_zero(m)) : s.size()) - from;
  }
#endif
  // Eight bytes at once: a byte's high bit is set in `stop` when it is below 0x20, is 0x7F or
  // more, or is one of the stopping characters (found as a zero after an exclusive or). Exact
  // for "any such byte", which is all that is asked before the word is taken whole.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t quote_mask = (quote ? '"' : '\\') * kOnes;
  const auto stops_at = [&](std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t stop = ((w - 0x20 * kOnes) & ~w) | w | has_zero(w ^ (0x7F * kOnes)) |
                               has_zero(w ^ ('\\' * kOnes)) | has_zero(w ^ quote_mask);
    return (stop & kHigh) != 0;
  };
  for (; s.size() - at >= 8; at += 8)
    if (stops_at(at)) break;
  // A shorter rest is looked at as the last eight bytes, when there are as many: those before
  // it were looked at already.
  if (at != s.size() && s.size() - at < 8 && s.size() - from >= 8 && !stops_at(s.size() - 8))
    return s.size() - from;
#endif
  while (at < s.size() && plain_byte(static_cast<std::uint8_t>(s[at]), quote)) ++at;
  return at - from;
}

bool hidden_code_point(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

// The length of the UTF-8 sequence of a printable character at the start of `s`, or 0. Valid
// UTF-8 passes as it is, so that texts in other scripts stay readable on the UTF-8 terminals of
// today; what decoders differ on, and the hidden code points, are escaped byte by byte.
std::size_t printable_sequence(std::string_view s) {
  std::uint32_t cp = 0;
  const std::size_t length = utf8_sequence(s, cp);
  return length > 1 && !hidden_code_point(cp) ? length : 0;
}

// memcpy, with the runs of most texts, up to 64 bytes, copied as two overlapping moves of a
// fixed size, which need no call.
void copy_run(char* out, const char* from, std::size_t n) {
  const auto two_moves = [&](auto size) {
    std::memcpy(out, from, size);
    std::memcpy(out + n - size, from + n - size, size);
  };
  if (n > 64) {
    std::memcpy(out, from, n);
  } else if (n >= 32) {
    two_moves(std::integral_constant<std::size_t, 32>{});
  } else if (n >= 16) {
    two_moves(std::integral_constant<std::size_t, 16>{});
  } else if (n >= 8) {
    two_moves(std::integral_constant<std::size_t, 8>{});
  } else if (n >= 4) {
    two_moves(std::integral_constant<std::size_t, 4>{});
  } else if (n > 0) {
    out[0] = from[0];
    out[n / 2] = from[n / 2];
    out[n - 1] = from[n - 1];
  }
}

}  // namespace

char* put_escaped(char* out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Most texts are printable ASCII: a run of it is copied at once.
    const std::size_t plain = plain_run(text, i, false);
    copy_run(out, text.data() + i, plain);
    out += plain;
    if ((i += plain) == text.size()) break;
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t n = printable_sequence(text.substr(i)); n > 0) {
        std::memcpy(out, text.data() + i, n);
        out += n;
        i += n;
        continue;
      }
    }
    ++i;
    *out++ = '\\';
    if (c == '\\') {
      *out++ = '\\';
    } else if (c == '\n') {
      *out++ = 'n';
    } else if (c == '\t') {
      *out++ = 't';
    } else if (c == '\r') {
      *out++ = 'r';
    } else {  // a control byte, or one that is not part of a printable sequence
      *out++ = 'x';
      *out++ = hex_digit(c >> 4u);
      *out++ = hex_digit(c);
    }
  }
  return out;
}

void append_escaped(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + kEscapedMost * text.size());
  out.resize(static_cast<std::size_t>(put_escaped(out.data() + at, text) - out.data()));
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string shell_word(std::string_view word) {
  const std::string shown = escaped(word);
  const bool plain = !shown.empty() && shown.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789_-./:@%+=,") == std::string::npos;
  if (plain) return shown;
  std::string out = "'";
  for (const char c : shown) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

// "0x" and the id's lowercase hexadecimal digits, at least `digits` of them.
std::string hex_id(pfh_item_id id, int digits) {
  std::string out;
  for (unsigned v = id; v != 0 || digits > 0; v >>= 4, --digits)
    out.insert(out.begin(), hex_digit(v));
  return "0x" + out;
}

}  // namespace

std::string item_label(pfh_item_id id) {
  const char* label = pfh_item_name(id);
  return label != nullptr ? label : hex_id(id, 4);
}

std::string item_label_with_id(pfh_item_id id) {
  const char* label = pfh_item_name(id);
  return std::string(label != nullptr ? label : "item") + " (" + hex_id(id, 2) + ")";
}

std::string counted(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}
