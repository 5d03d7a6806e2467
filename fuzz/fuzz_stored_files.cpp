// Stored files (manifest, scope, configuration, session store) as any text:
// refused or decoded without a crash, and whatever decodes is written in a form
// that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_codec.hpp"
#include "fuzz_check.hpp"
#include "manifest/manifest.hpp"
#include "manifest/scope.hpp"
#include "session/session.hpp"
#include "util/json.hpp"

namespace {

using namespace gorv;
using fuzz::require;

template <class Decode, class Write>
void requireStableRoundTrip(const util::Json& document, Decode decode, Write write,
                            const char* property) {
  auto first = decode(document);
  if (!first) {
    return;
  }
  std::string text = write(*first);
  auto reread = util::parseJson(text);
  require(reread.has_value(), property);
  auto second = decode(*reread);
  require(second.has_value(), property);
  require(write(*second) == text, property);
}

template <class Record, class DecodeInto, class Encode>
auto recordCodec(DecodeInto decodeInto, Encode encode) {
  auto decode = [decodeInto](const util::Json& tree) -> Result<Record> {
    Record record;
    if (auto decoded = decodeInto(tree, record); !decoded) {
      return fail(decoded.error());
    }
    return record;
  };
  auto write = [encode](const Record& record) { return util::dumpJson(encode(record)); };
  return std::pair{decode, write};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto sessions = models::decodeSessions(text)) {
    std::string written = models::encodeSessions(*sessions);
    auto reread = models::decodeSessions(written);
    require(reread.has_value() && models::encodeSessions(*reread) == written,
            "a decoded session store writes back to the same text");
  }

  auto document = util::parseJson(text);
  if (!document) {
    return 0;
  }
  requireStableRoundTrip(*document, models::decodeManifest, models::manifestText,
                         "a decoded manifest writes back to the same text");
  requireStableRoundTrip(*document, models::decodeScope, models::scopeText,
                         "a decoded scope writes back to the same text");
  auto [decodeConfig, writeConfig] =
      recordCodec<models::ConfigRecord>(models::decodeConfig, models::encodeConfig);
  requireStableRoundTrip(*document, decodeConfig, writeConfig,
                         "a decoded configuration writes back to the same text");
  auto [decodeLocal, writeLocal] =
      recordCodec<models::LocalConfig>(models::decodeLocalConfig, models::encodeLocalConfig);
  requireStableRoundTrip(*document, decodeLocal, writeLocal,
                         "a decoded local configuration writes back to the same text");
  return 0;
}
