/*
 * Replaces secrets in a text by a mask, also where they stand encoded. The constructor packs
 * secrets into sorted lists of integers; maskAll makes views of the text (raw, base64, JSON,
 * percent and shell decoded), has findIn search them, and masks the stretches found. A View keeps
 * each byte's place in the original text, so a hit in a decoded view still ends as offsets into
 * that text. Built maskers are shared through two stores, each with its own mutex: a small cache
 * by secret list, and the configuration's current masker.
 */
#include "util/secret_masker.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <utility>

#include "util/base64.hpp"
#include "util/strings.hpp"

namespace gorv::util {

// A text as some decoding makes it, each byte with the stretch of the
// original text it came from. Decoding keeps the order of the original, so
// both offsets grow along the bytes.
struct SecretMasker::View {
  // The three grow together through push(): from[i] and to[i] (exclusive) belong to bytes[i]. In
  // the percent decoding of "a%41", byte 1 is 'A' with from 1 and to 4.
  std::string bytes;
  std::vector<size_t> from;
  std::vector<size_t> to;

  void push(char c, size_t begin, size_t end) {
    bytes += c;
    from.push_back(begin);
    to.push_back(end);
  }
  void reserve(size_t n) {
    bytes.reserve(n);
    from.reserve(n);
    to.reserve(n);
  }
};

namespace {

using View = SecretMasker::View;

// Bytes from 0x80 up count as word bytes, so that a UTF-8 letter beside a short secret makes no
// token boundary.
bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

// The first byte ends up highest: "ab" gives 0x6162. Eight bytes fill the integer; more would
// shift the first ones out. The length isn't part of the value, so secrets of different lengths
// need separate lists.
uint64_t pack(std::string_view bytes) {
  uint64_t value = 0;
  for (char c : bytes) {
    value = (value << 8) | static_cast<unsigned char>(c);
  }
  return value;
}

View rawView(std::string_view text) {
  View view;
  view.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    view.push(text[i], i, i + 1);
  }
  return view;
}

void pushUtf8(View& out, uint32_t code, size_t begin, size_t end) {
  auto put = [&](uint32_t byte) { out.push(static_cast<char>(byte), begin, end); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

// The four hex digits of "\uXXXX" at `at`, or -1.
long unicodeEscape(const std::string& b, size_t at) {
  if (at + 6 > b.size() || b[at] != '\\' || b[at + 1] != 'u') {
    return -1;
  }
  long code = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    int digit = hexDigitValue(b[k]);
    if (digit < 0) {
      return -1;
    }
    code = code * 16 + digit;
  }
  return code;
}

// JSON string escapes undone: "\n", "\/", "\u00e9", surrogate pairs.
View jsonDecoded(const View& in) {
  const std::string& b = in.bytes;
  View out;
  out.reserve(b.size());
  for (size_t i = 0; i < b.size();) {
    if (b[i] != '\\' || i + 1 >= b.size()) {
      out.push(b[i], in.from[i], in.to[i]);
      ++i;
      continue;
    }
    // The two strings are matched by position: entry k of kMeaning is what a backslash before
    // entry k of kSimple stands for.
    static constexpr std::string_view kSimple = "\"\\/bfnrt";
    static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
    if (size_t k = kSimple.find(b[i + 1]); k != std::string_view::npos) {
      out.push(kMeaning[k], in.from[i], in.to[i + 1]);
      i += 2;
      continue;
    }
    long code = unicodeEscape(b, i);
    if (code < 0) {
      out.push(b[i], in.from[i], in.to[i]);
      ++i;
      continue;
    }
    size_t last = i + 5;
    if (code >= 0xD800 && code < 0xDC00) {
      long low = unicodeEscape(b, i + 6);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        last = i + 11;
      }
    }
    pushUtf8(out, static_cast<uint32_t>(code), in.from[i], in.to[last]);
    i = last + 1;
  }
  return out;
}

// "%XX" undone whatever characters were left plain; "+" read as a space
// when asked (form encoding).
View percentDecoded(const View& in, bool plusIsSpace) {
  const std::string& b = in.bytes;
  View out;
  out.reserve(b.size());
  for (size_t i = 0; i < b.size();) {
    // Undone once only: "%2541" gives "%41". An incomplete or non-hex escape stays as it is.
    if (b[i] == '%' && i + 2 < b.size() && hexDigitValue(b[i + 1]) >= 0 &&
        hexDigitValue(b[i + 2]) >= 0) {
      out.push(static_cast<char>(hexDigitValue(b[i + 1]) * 16 + hexDigitValue(b[i + 2])),
               in.from[i], in.to[i + 2]);
      i += 3;
      continue;
    }
    out.push(plusIsSpace && b[i] == '+' ? ' ' : b[i], in.from[i], in.to[i]);
    ++i;
  }
  return out;
}

// Quotes and backslashes of a shell word removed, as the shell reads them:
// 'it'\''s' and 'it'"'"'s' both read as it's.
View shellUnquoted(const View& in) {
  const std::string& b = in.bytes;
  View out;
  out.reserve(b.size());
  enum class Quote { None, Single, Double } quote = Quote::None;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    // Outside quotes a backslash takes whatever character follows; in double quotes only the
    // listed ones, so "a\d" keeps its backslash. In single quotes it is an ordinary character,
    // which is why that case is tested first.
    bool escapable = i + 1 < b.size() &&
                     (quote == Quote::None ||
                      (quote == Quote::Double &&
                       std::string_view("$`\"\\\n").find(b[i + 1]) != std::string_view::npos));
    if (quote == Quote::Single) {
      if (c == '\'') {
        quote = Quote::None;
      } else {
        out.push(c, in.from[i], in.to[i]);
      }
    } else if (c == '\\' && escapable) {
      out.push(b[i + 1], in.from[i], in.to[i + 1]);
      ++i;
    } else if (quote == Quote::None && (c == '\'' || c == '"')) {
      // A quote gives no byte. When it stands inside a secret, the stretch from the secret's first
      // byte to its last still covers it.
      quote = c == '\'' ? Quote::Single : Quote::Double;
    } else if (quote == Quote::Double && c == '"') {
      quote = Quote::None;
    } else {
      out.push(c, in.from[i], in.to[i]);
    }
  }
  return out;
}

bool hasAny(const std::string& bytes, std::string_view chars) {
  return bytes.find_first_of(chars) != std::string::npos;
}

// Shortest stretch of base64 characters worth decoding (six bytes).
constexpr size_t kMinBase64Run = 8;

// Each stretch of base64 or base64url characters (a wrapped block's lines
// joined), decoded from each of the four offsets of a group, so that the
// secret is found wherever in the encoded data it stood.
template <typename Visit>
void forEachBase64Decoding(const View& in, Visit&& visit) {
  const std::string& b = in.bytes;
  std::vector<size_t> run;  // positions in `in` of the run's characters
  auto decodeRun = [&] {
    if (run.size() >= kMinBase64Run) {
      // Characters right before the block can belong to the run and shift its groups: in
      // "/dXNlcjpwdw==" offset 1 lines up and gives "user:pw".
      for (size_t offset = 0; offset < 4; ++offset) {
        View out;
        out.reserve(run.size() * 3 / 4);
        for (size_t g = offset; g + 1 < run.size(); g += 4) {
          size_t left = std::min<size_t>(4, run.size() - g);
          std::array<int, 4> v{};
          for (size_t k = 0; k < left; ++k) {
            v[k] = base64Value(b[run[g + k]]);
          }
          auto byteOf = [&](size_t k, int value) {
            // Byte k of a group takes bits from characters k and k + 1, so its stretch covers
            // both. The & 0xFF drops the bits that already went into the byte before.
            out.push(static_cast<char>(value & 0xFF), in.from[run[g + k]], in.to[run[g + k + 1]]);
          };
          byteOf(0, (v[0] << 2) | (v[1] >> 4));
          if (left > 2) {
            byteOf(1, (v[1] << 4) | (v[2] >> 2));
          }
          if (left > 3) {
            byteOf(2, (v[2] << 6) | v[3]);
          }
        }
        // The padding after the block goes with its last characters.
        size_t after = run.back() + 1;
        while (after < b.size() && b[after] == '=') {
          ++after;
        }
        // Holds only when the last byte reaches the run's last character. At an offset that leaves
        // one character over it doesn't, and the padding stays out of the stretch.
        if (!out.to.empty() && after > run.back() + 1 && out.to.back() == in.to[run.back()]) {
          out.to.back() = in.to[after - 1];
        }
        visit(out);
      }
    }
    run.clear();
  };
  for (size_t i = 0; i < b.size(); ++i) {
    if (base64Value(b[i]) >= 0) {
      run.push_back(i);
      continue;
    }
    // A line end inside a block of base64 lines joins them.
    if (!run.empty() && (b[i] == '\n' || b[i] == '\r')) {
      size_t next = i;
      while (next < b.size() && (b[next] == '\n' || b[next] == '\r')) {
        ++next;
      }
      // At most two line-end bytes join lines, so "\r\n" does and "\r\n\r\n" ends the block. i
      // stops one short because the loop steps on.
      if (next < b.size() && base64Value(b[next]) >= 0 && next - i <= 2) {
        i = next - 1;
        continue;
      }
    }
    // Padding ends a block; so does anything else.
    decodeRun();
  }
  decodeRun();
}

}  // namespace

SecretMasker::SecretMasker(const std::vector<std::string>& secrets) {
  std::vector<std::string> all;
  for (const auto& secret : secrets) {
    all.push_back(secret);
    // Each line of a secret with line breaks may be printed on its own.
    if (secret.find('\n') != std::string::npos) {
      for (auto line : split(secret, '\n')) {
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        all.push_back(std::move(line));
      }
    }
  }
  std::array<ShortSecrets, kSecretPieceLength> byLength{};
  for (const auto& secret : all) {
    if (secret.empty()) {
      continue;
    }
    if (secret.size() < kSecretPieceLength) {
      byLength[secret.size()].packed.push_back(pack(secret));
      continue;
    }
    pieces_.reserve(pieces_.size() + secret.size());
    uint64_t window = 0;  // the last eight bytes
    for (size_t i = 0; i < secret.size(); ++i) {
      window = (window << 8) | static_cast<unsigned char>(secret[i]);
      // A ten-byte secret gives three windows of eight: bytes 0-7, 1-8 and 2-9. Each is enough for
      // a hit, so a secret cut off in the text is still masked wherever a full window of it shows.
      if (i + 1 >= kSecretPieceLength) {
        pieces_.push_back(window);
      }
    }
  }
  // findIn uses binary search, so the list must be sorted; dropping repeats only keeps it short.
  std::sort(pieces_.begin(), pieces_.end());
  pieces_.erase(std::unique(pieces_.begin(), pieces_.end()), pieces_.end());
  for (size_t length = 1; length < kSecretPieceLength; ++length) {
    ShortSecrets& group = byLength[length];
    if (group.packed.empty()) {
      continue;
    }
    group.length = length;
    group.wholeTokenOnly = length < kShortSecretLength;
    std::sort(group.packed.begin(), group.packed.end());
    shortSecrets_.push_back(std::move(group));
  }
}

void SecretMasker::findIn(const View& view, bool decodedFromBase64,
                          std::vector<Span>& found) const {
  const std::string& b = view.bytes;
  // Stretches of `view` that show a secret, merged as they are found.
  std::vector<Span> hits;
  auto hit = [&](size_t begin, size_t end) {
    // Within one scan the begins only grow, so comparing with the last span is enough. The next
    // scan starts again at 0; spans it leaves overlapping are joined in maskAll.
    if (!hits.empty() && begin >= hits.back().begin && begin <= hits.back().end) {
      hits.back().end = std::max(hits.back().end, end);
    } else {
      hits.push_back({begin, end});
    }
  };
  auto scan = [&](size_t length, const std::vector<uint64_t>& packed, bool wholeToken) {
    if (b.size() < length) {
      return;
    }
    // Cuts the window to the length searched: 0xFFFFFF for three bytes. Eight needs its own case,
    // as shifting a 64-bit value by 64 is undefined.
    const uint64_t keep = length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
    // Primed with all but the last byte; each round then shifts one byte in, so no window is
    // packed anew.
    uint64_t window = pack(std::string_view(b).substr(0, length - 1));
    for (size_t i = 0; i + length <= b.size(); ++i) {
      window = ((window << 8) | static_cast<unsigned char>(b[i + length - 1])) & keep;
      if (!std::binary_search(packed.begin(), packed.end(), window)) {
        continue;
      }
      if (wholeToken) {
        // A boundary is either end of the view or a change between word bytes and others: "ab1" is
        // hit in "key=ab1;" but not in "cab1".
        auto boundary = [&](size_t at) {
          return at == 0 || at == b.size() ||
                 isWordByte(static_cast<unsigned char>(b[at - 1])) !=
                     isWordByte(static_cast<unsigned char>(b[at]));
        };
        if (!boundary(i) || !boundary(i + length)) {
          continue;
        }
      }
      hit(i, i + length);
    }
  };
  if (!pieces_.empty()) {
    scan(kSecretPieceLength, pieces_, false);
  }
  for (const auto& group : shortSecrets_) {
    // Decoding ordinary words as base64 gives noise in which a short token
    // would turn up by chance.
    if (group.wholeTokenOnly && decodedFromBase64) {
      continue;
    }
    scan(group.length, group.packed, group.wholeTokenOnly);
  }
  for (const auto& span : hits) {
    found.push_back({view.from[span.begin], view.to[span.end - 1]});
  }
}

std::string SecretMasker::mask(std::string_view text, std::string_view mask) const {
  return maskAll(text, mask, {this});
}

std::string SecretMasker::maskAll(std::string_view text, std::string_view mask,
                                  std::initializer_list<const SecretMasker*> maskers) {
  std::vector<const SecretMasker*> used;
  for (const SecretMasker* masker : maskers) {
    if (masker != nullptr && !masker->empty()) {
      used.push_back(masker);
    }
  }
  if (used.empty() || text.empty()) {
    return std::string(text);
  }
  std::vector<Span> found;
  // Each decoding is made once and searched for the secrets of every masker.
  auto findAll = [&](const View& view, bool decodedFromBase64) {
    for (const SecretMasker* masker : used) {
      masker->findIn(view, decodedFromBase64, found);
    }
  };
  View raw = rawView(text);
  findAll(raw, false);
  forEachBase64Decoding(raw, [&](const View& decoded) { findAll(decoded, true); });
  if (hasAny(raw.bytes, "\\")) {
    View json = jsonDecoded(raw);
    findAll(json, false);
    // Base64 inside a JSON string can have its line ends or slashes escaped, which breaks up the
    // run in the raw view.
    forEachBase64Decoding(json, [&](const View& decoded) { findAll(decoded, true); });
  }
  if (hasAny(raw.bytes, "%")) {
    findAll(percentDecoded(raw, false), false);
  }
  // A separate view, because a plus may also stand for itself, as the views before keep it.
  if (hasAny(raw.bytes, "+")) {
    findAll(percentDecoded(raw, true), false);
  }
  if (hasAny(raw.bytes, "'\"\\")) {
    View once = shellUnquoted(raw);
    findAll(once, false);
    // A quoted command inside a quoted command.
    if (hasAny(once.bytes, "'\"\\")) {
      findAll(shellUnquoted(once), false);
    }
  }
  if (found.empty()) {
    return std::string(text);
  }
  // The views report their hits in no common order, and the joining below looks only at the next
  // begin.
  std::sort(found.begin(), found.end(),
            [](const Span& x, const Span& y) { return x.begin < y.begin; });
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t k = 0; k < found.size();) {
    Span span = found[k++];
    // Touching stretches join too: 3-7 and 7-9 become 3-9 and get one mask.
    while (k < found.size() && found[k].begin <= span.end) {
      span.end = std::max(span.end, found[k++].end);
    }
    out.append(text.substr(pos, span.begin - pos));
    // Line ends inside the stretch stay: each line keeps its own mask.
    bool masking = false;
    for (size_t i = span.begin; i < span.end; ++i) {
      if (text[i] == '\n' || text[i] == '\r') {
        out += text[i];
        masking = false;
      } else if (!masking) {
        out.append(mask);
        masking = true;
      }
    }
    pos = span.end;
  }
  out.append(text.substr(pos));
  return out;
}

// Keeps the last eight maskers built; a hit doesn't move its entry, so the oldest built is dropped
// first and lives on only with callers that hold it. Building under the lock keeps two callers
// from making the same masker twice.
std::shared_ptr<const SecretMasker> secretMaskerFor(const std::vector<std::string>& secrets) {
  static std::mutex lock;
  static std::deque<std::pair<std::vector<std::string>, std::shared_ptr<const SecretMasker>>> kept;
  constexpr size_t kKept = 8;
  std::lock_guard guard(lock);
  for (const auto& [list, masker] : kept) {
    if (list == secrets) {
      return masker;
    }
  }
  auto masker = std::make_shared<const SecretMasker>(secrets);
  kept.emplace_front(secrets, masker);
  if (kept.size() > kKept) {
    kept.pop_back();
  }
  return masker;
}

namespace {

struct ConfigurationSecrets {
  std::mutex lock;
  std::vector<std::string> secrets;
  std::shared_ptr<const SecretMasker> masker;
};

ConfigurationSecrets& configurationSecrets() {
  static ConfigurationSecrets kept;
  return kept;
}

}  // namespace

void setConfigurationSecrets(std::vector<std::string> secrets) {
  ConfigurationSecrets& kept = configurationSecrets();
  {
    std::lock_guard guard(kept.lock);
    // The masker is tested too: before the first call an empty list would equal the stored one,
    // and no masker would be made.
    if (kept.masker && kept.secrets == secrets) {
      return;
    }
  }
  // Built outside the lock: the commands running meanwhile keep the masker
  // they took.
  auto masker = std::make_shared<const SecretMasker>(secrets);
  // Two calls may build at the same time; the one that locks last here sets both fields, so list
  // and masker stay a pair.
  std::lock_guard guard(kept.lock);
  kept.secrets = std::move(secrets);
  kept.masker = std::move(masker);
}

// Null until setConfigurationSecrets() has run; maskAll skips a null masker. The returned copy
// keeps the masker alive when another replaces it.
std::shared_ptr<const SecretMasker> configurationSecretMasker() {
  ConfigurationSecrets& kept = configurationSecrets();
  std::lock_guard guard(kept.lock);
  return kept.masker;
}

}  // namespace gorv::util
