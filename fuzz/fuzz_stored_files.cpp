// Stored files (manifest, scope, configuration, session store, admin
// configuration) as any text: refused or decoded without a crash, and whatever
// decodes is written in a form that reads back to the same text. A masked
// print of the admin configuration holds no secret value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "admin/config/admin_config_codec.hpp"
#include "admin/config/admin_config_services.hpp"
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

// Every secret member of the printed document shows "***" or an empty value.
void requireMasked(const util::OrderedJson& document, const char* property) {
  if (document.is_object()) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      if (admin::config::isSecretMemberName(it.key())) {
        const auto& value = it.value();
        bool empty = value.is_null() || (value.is_structured() && value.empty()) ||
                     (value.is_string() && value.get_ref<const std::string&>().empty());
        require(empty || value == "***", property);
      } else {
        requireMasked(it.value(), property);
      }
    }
  } else if (document.is_array()) {
    for (const auto& item : document) {
      requireMasked(item, property);
    }
  }
}

void checkAdminConfig(std::string_view text, const util::Json& document) {
  auto decode = [](const util::Json& tree) { return admin::config::decodeAdminConfig(tree); };
  requireStableRoundTrip(document, decode, admin::config::recordAdminConfigText,
                         "a decoded admin configuration writes back to the same record form");
  requireStableRoundTrip(document, decode, admin::config::sortedAdminConfigText,
                         "a decoded admin configuration writes back to the same sorted form");

  // The raw print: only secret values change, and none is left in the clear.
  auto raw = admin::config::maskedRawAdminConfigText(std::string(text));
  require(raw.has_value(), "valid JSON is masked");
  auto printed = util::parseOrderedJson(*raw);
  require(printed.has_value(), "the masked raw text is JSON");
  requireMasked(*printed, "the raw print masks every secret member");
  auto expected = util::parseOrderedJson(text);
  require(expected.has_value(), "valid JSON is read in member order");
  admin::config::maskSecretMembers(*expected);
  require(*expected == *printed, "the raw print changes nothing but secret values");

  auto config = admin::config::decodeAdminConfig(document);
  if (!config) {
    return;
  }
  auto masked = admin::config::maskedAdminConfigText(*config);
  require(masked.has_value(), "a decoded admin configuration prints");
  auto record = util::parseOrderedJson(*masked);
  require(record.has_value(), "the masked record form is JSON");
  requireMasked(*record, "the record print masks every secret member");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto sessions = session::decodeSessions(text)) {
    std::string written = session::encodeSessions(*sessions);
    auto reread = session::decodeSessions(written);
    require(reread.has_value() && session::encodeSessions(*reread) == written,
            "a decoded session store writes back to the same text");
  }

  auto document = util::parseJson(text);
  if (!document) {
    return 0;
  }
  requireStableRoundTrip(*document, manifest::decodeManifest, manifest::manifestText,
                         "a decoded manifest writes back to the same text");
  requireStableRoundTrip(*document, manifest::decodeScope, manifest::scopeText,
                         "a decoded scope writes back to the same text");
  auto [decodeConfig, writeConfig] =
      recordCodec<config::ConfigRecord>(config::decodeConfig, config::encodeConfig);
  requireStableRoundTrip(*document, decodeConfig, writeConfig,
                         "a decoded configuration writes back to the same text");
  auto [decodeLocal, writeLocal] =
      recordCodec<config::LocalConfig>(config::decodeLocalConfig, config::encodeLocalConfig);
  requireStableRoundTrip(*document, decodeLocal, writeLocal,
                         "a decoded local configuration writes back to the same text");
  checkAdminConfig(text, *document);
  return 0;
}
