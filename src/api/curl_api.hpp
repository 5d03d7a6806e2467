// The entry points of libcurl, resolved by name from the library loaded on
// first use. Kept in a header of its own so that tests can hand the transport a
// copy with one entry point replaced.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "api/transport.hpp"
#include "util/result.hpp"

namespace gorv::api {

struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easyPerform)(CURL* handle);
  CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...);
  void (*easyReset)(CURL* handle);
  void (*easyCleanup)(CURL* handle);
  const char* (*easyStrerror)(CURLcode code);
  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);
  char* (*version)();
};

// Loads libcurl into the process (once) and returns its entry points.
Result<const CurlApi*> curlApi();

// A transport over the given entry points; `api` must outlive it.
std::unique_ptr<Transport> newCurlTransport(TransportOptions options, const CurlApi& api);

}  // namespace gorv::api
