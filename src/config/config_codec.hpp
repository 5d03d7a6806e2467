// JSON form of the configuration records.
#pragma once

#include "config/config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::config {

// Sets the members present in the tree onto the record (names matched without
// regard to case); absent or null members leave the record's values.
Result<void> decodeConfig(const util::Json& tree, ConfigRecord& record);
Result<void> decodeLocalConfig(const util::Json& tree, LocalConfig& record);

// Members in declaration order, empty values left out, present empty records "{}".
util::OrderedJson encodeConfig(const ConfigRecord& record);
util::OrderedJson encodeLocalConfig(const LocalConfig& record);

// The form new files are created in: members sorted, empty records dropped.
util::Json creationTree(const util::OrderedJson& encoded);

}  // namespace gorv::config
