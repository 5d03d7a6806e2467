// Services over the server's multi-repo code reviews of one project: create,
// list (including the caller's own), and the three actions.
#pragma once

#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/models.hpp"
#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::review {

struct MultiRepoCodeReviewCreatorServiceAttrs {
  models::api::Project Project;
  // One per repository: Repository.ShortName, HeadBranch and BaseBranch.
  std::vector<models::api::CodeReview> CodeReviews;
  std::string Title;
  std::string Description;
};

class MultiRepoCodeReviewCreatorService {
 public:
  MultiRepoCodeReviewCreatorService(models::Session& session,
                                    MultiRepoCodeReviewCreatorServiceAttrs attrs)
      : client_(api::NewClient(models::apiCredentials(session))), attrs_(std::move(attrs)) {}
  Result<void> Create();
  const models::api::MultiRepoCodeReview& MultiRepoCodeReview() const {
    return multiRepoCodeReview_;
  }

 private:
  api::Client client_;
  MultiRepoCodeReviewCreatorServiceAttrs attrs_;
  models::api::MultiRepoCodeReview multiRepoCodeReview_;
};

struct MultiRepoCodeReviewLoaderServiceOpts {
  models::api::Project Project;
  std::string State;     // empty: any state
  long long Number = 0;  // 0: any number
  // Those the caller created plus those holding one of the caller's reviews.
  bool My = false;
};

class MultiRepoCodeReviewLoaderService {
 public:
  MultiRepoCodeReviewLoaderService(models::Session& session,
                                   MultiRepoCodeReviewLoaderServiceOpts opts)
      : client_(api::NewClient(models::apiCredentials(session))), opts_(std::move(opts)) {}
  Result<std::vector<models::api::MultiRepoCodeReview>> Load();
  // The first one loaded; "Multi-repo code review not found" when there is none.
  Result<models::api::MultiRepoCodeReview> LoadOne();

 private:
  Result<std::vector<models::api::MultiRepoCodeReview>> fetchMyMultiCodeReviews(api::Query& query);

  api::Client client_;
  MultiRepoCodeReviewLoaderServiceOpts opts_;
};

struct MultiRepoCodeReviewMergerServiceAttrs {
  bool DeleteBranch = false;
  std::string MergeMethod;
};

// The actions need the review's project short name and number only.
class MultiRepoCodeReviewMergerService {
 public:
  MultiRepoCodeReviewMergerService(models::Session& session,
                                   models::api::MultiRepoCodeReview multiRepoCodeReview,
                                   MultiRepoCodeReviewMergerServiceAttrs attrs)
      : client_(api::NewClient(models::apiCredentials(session))),
        multiRepoCodeReview_(std::move(multiRepoCodeReview)),
        attrs_(std::move(attrs)) {}
  Result<void> Merge();

 private:
  api::Client client_;
  models::api::MultiRepoCodeReview multiRepoCodeReview_;
  MultiRepoCodeReviewMergerServiceAttrs attrs_;
};

class MultiRepoCodeReviewReverterService {
 public:
  MultiRepoCodeReviewReverterService(models::Session& session,
                                     models::api::MultiRepoCodeReview multiRepoCodeReview)
      : client_(api::NewClient(models::apiCredentials(session))),
        multiRepoCodeReview_(std::move(multiRepoCodeReview)) {}
  Result<void> Revert();

 private:
  api::Client client_;
  models::api::MultiRepoCodeReview multiRepoCodeReview_;
};

class MultiRepoCodeReviewCloserService {
 public:
  MultiRepoCodeReviewCloserService(models::Session& session,
                                   models::api::MultiRepoCodeReview multiRepoCodeReview)
      : client_(api::NewClient(models::apiCredentials(session))),
        multiRepoCodeReview_(std::move(multiRepoCodeReview)) {}
  Result<void> Close();

 private:
  api::Client client_;
  models::api::MultiRepoCodeReview multiRepoCodeReview_;
};

std::string projectShortName(const models::api::MultiRepoCodeReview& review);

}  // namespace gorv::review
