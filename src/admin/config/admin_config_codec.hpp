// JSON forms of the administration configuration: decoding, the record form
// (members in declaration order) and the sorted form the editor saves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::admin::config {

// Decodes a parsed file; member names match without regard to case, missing
// or null members stay empty, a value of the wrong JSON type is an error.
// Members it does not know are kept in their records' Unknown, each after the
// known member it followed in the file; a tree whose members are sorted keeps
// them first in their objects, in that order.
Result<AdminConfig> decodeAdminConfig(const util::OrderedJson& tree);
Result<AdminConfig> decodeAdminConfig(const util::Json& tree);

// Where each member the configuration does not know stands, in file order
// within each object: "comment", "deployments[0].components[1].note".
std::vector<std::string> unknownMemberPaths(const AdminConfig& config);

// Record form: members in declaration order, empty optional members left out,
// absent "deployments" as null, attribute maps sorted by member name.
util::OrderedJson encodeAdminConfig(const AdminConfig& config);

// Sorted form: the record form with every object's members sorted by bytes,
// and at the top level only the members that hold something.
util::Json sortedAdminConfigTree(const AdminConfig& config);

// Whether a member of that name holds a secret: names ending in "password"
// and the search token, compared without regard to case.
bool isSecretMemberName(std::string_view name);

// Replaces the value of every secret member, at any depth, with "***"; empty
// values ("", null, {}, []) stay as they are.
void maskSecretMembers(util::OrderedJson& document);

// The stored text with each secret member's value replaced by "***" and every
// other byte as it was. Refuses text that is not valid JSON.
Result<std::string> maskSecretMembersInText(std::string_view text);

}  // namespace gorv::admin::config
