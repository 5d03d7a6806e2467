// Creation and update of the configuration files, and their text to show.
#include "config/config_codec.hpp"
#include "config/config_services.hpp"
#include "shell/logger.hpp"
#include "util/file_lock.hpp"
#include "util/files.hpp"

namespace gorv::config {

namespace {

// Hands the result back unchanged, so a failing step can be reported and returned in one
// expression.
Result<void> logged(Result<void> result) {
  if (!result) {
    logger::Error(result.error());
  }
  return result;
}

// Both steps log their own failure here, so callers pass the error on without logging it again.
Result<void> writeConfigFile(const std::string& path, const std::string& content) {
  if (auto dir = util::makeDirs(util::dirName(path), util::kPublicDirMode); !dir) {
    return logged(dir);
  }
  return logged(util::writeFileAtomic(path, content, util::kPublicFileMode));
}

// Reads the file, adds the details and writes it back when they are new; the
// caller holds the file's lock.
Result<bool> addLoginDetails(const std::string& path,
                             const std::map<std::string, std::string>& details) {
  // The file is read afresh under the caller's lock, so the details are added to what is on disk
  // now and not to an older copy.
  auto config = GlobalConfigLoaderService(path).Load();
  if (!config) {
    return fail(config.error());
  }
  // False means that nothing in the details was new: the file is left untouched, and the caller
  // gets false as a success, not as an error.
  if (!config->AddLoginDetails(details)) {
    return false;
  }
  if (auto written = writeConfigFile(path, util::dumpJson(config::encodeConfig(*config)));
      !written) {
    return fail(written.error());
  }
  return true;
}

// Gives the file's text as it stands, without parsing it.
Result<std::string> fileText(const std::string& path) {
  auto content = util::readFile(path);
  if (!content) {
    return logger::Logged<std::string>(fail(content.error()));
  }
  return *content;
}

}  // namespace

const config::GlobalConfig& GlobalConfigCreatorService::Config() {
  // Built on the first call and kept, so later calls return the same object and no longer look at
  // attrs_. The tree is filled from the inside out, because each record is moved into its parent:
  // user, company, instance, config.
  if (!config_) {
    config::GlobalConfig config;
    auto company = config::NewCompany(attrs_.Company);
    company.AddUser(config::NewUser(attrs_.User));
    auto instance = config::NewInstance(attrs_.Instance);
    instance.AddCompany(std::move(company));
    config.AddInstance(std::move(instance));
    // These optional sections are made present with default contents rather than left absent.
    config.Manifest.emplace();
    config.Environment.emplace();
    config.Persistent.emplace();
    config.Repository.emplace();
    config_ = std::move(config);
  }
  return *config_;
}

Result<void> GlobalConfigCreatorService::Create() {
  // On a first run the directory may be missing, and the lock below is taken on a path inside it.
  if (auto dir = util::makeDirs(util::dirName(filePath_), util::kPublicDirMode); !dir) {
    return logged(dir);
  }
  // Held in a local until the call returns, so the existence check and the write count as one step
  // against other holders of this lock.
  auto lock = util::FileLock::acquire(filePath_);
  if (!lock) {
    return logged(fail(lock.error()));
  }
  // A setup that ran at the same time and finished first keeps its instance.
  if (util::pathState(filePath_) == util::PathState::Exists) {
    auto added = addLoginDetails(
        filePath_,
        {{"instance", attrs_.Instance}, {"company", attrs_.Company}, {"user", attrs_.User}});
    // Whether the details were new does not matter here: both answers count as a successful
    // creation.
    return added ? Result<void>() : fail(added.error());
  }
  auto tree = config::creationTree(config::encodeConfig(Config()));
  return writeConfigFile(filePath_, util::dumpJson(tree));
}

Result<bool> GlobalConfigLoginDetailsAdderService::Add() {
  // Taken before the file is read, so that a change made by another holder of the lock between
  // reading and writing is not lost.
  auto lock = util::FileLock::acquire(filePath_);
  if (!lock) {
    return logger::Logged<bool>(fail(lock.error()));
  }
  return addLoginDetails(filePath_, details_);
}

Result<void> LocalConfigCreatorService::Create() {
  config::LocalConfig config;
  config.Manifest = config::Manifest{attrs_.FileName, attrs_.Ref};
  config.Persistent.emplace();
  config.Repository.emplace();
  auto tree = config::creationTree(config::encodeLocalConfig(config));
  return writeConfigFile(filePath_, util::dumpJson(tree));
}

// Writes config_ as a whole; nothing is read back from the file or merged with it.
Result<void> GlobalConfigUpdaterService::Update() {
  return writeConfigFile(filePath_, util::dumpJson(config::encodeConfig(config_)));
}

std::string ConfigPrinterService::Text() const {
  return util::dumpJson(config::encodeConfig(config_));
}

Result<std::string> GlobalConfigPrinterService::Text() const {
  // Raw text comes from the file and can fail; otherwise the loaded config_ is encoded and the
  // file is not opened.
  if (raw_) {
    return fileText(filePath_);
  }
  return util::dumpJson(config::encodeConfig(config_));
}

Result<std::string> LocalConfigPrinterService::Text() const {
  if (raw_) {
    return fileText(filePath_);
  }
  return util::dumpJson(config::encodeLocalConfig(config_));
}

}  // namespace gorv::config
