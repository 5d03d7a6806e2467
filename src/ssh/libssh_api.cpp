/*
 * The first call of libsshApi opens the library, fills a table of function pointers and
 * initialises libssh; the outcome, good or bad, is kept for the life of the process. A failure at
 * one of these steps leaves an error text, which each call then returns in place of the table. A
 * separate flag lets libsshLoaded answer without causing a load.
 */
#include "ssh/libssh_api.hpp"

#include <atomic>
#include <string>

#include "util/dynamic_library.hpp"

namespace gorv::ssh {

namespace {

// Kept outside LibsshLibrary because reading a member would need the static object and so load the
// library. Atomic, since one thread may ask while another is loading.
std::atomic<bool> loaded{false};

// An empty error is the sign of success, so each failing step must set a text that is not empty.
struct LibsshLibrary {
  // The braces set the pointers to null before any symbol is resolved.
  LibsshApi api{};
  std::string error;

  LibsshLibrary() {
    auto opened = util::openLibrary("libssh.so.4", "libssh");
    if (!opened) {
      error = opened.error().message;
      return;
    }
    void* l = *opened;
    // Set once the library is mapped, before the symbols are resolved. It can therefore be true
    // while libsshApi reports an error, and does not show that the table is usable.
    loaded = true;
    // The chain stops at the first symbol that does not resolve, leaving the later pointers null;
    // the error set below keeps such a table from being handed out. A new member of LibsshApi
    // needs a line here too, or it stays null without an error.
    bool ok = util::resolveSymbol(l, "ssh_init", api.init) &&
              util::resolveSymbol(l, "ssh_new", api.newSession) &&
              util::resolveSymbol(l, "ssh_free", api.freeSession) &&
              util::resolveSymbol(l, "ssh_options_set", api.optionsSet) &&
              util::resolveSymbol(l, "ssh_connect", api.connect) &&
              util::resolveSymbol(l, "ssh_disconnect", api.disconnect) &&
              util::resolveSymbol(l, "ssh_is_connected", api.isConnected) &&
              util::resolveSymbol(l, "ssh_get_error", api.getError) &&
              util::resolveSymbol(l, "ssh_session_is_known_server", api.isKnownServer) &&
              util::resolveSymbol(l, "ssh_get_server_publickey", api.serverPublicKey) &&
              util::resolveSymbol(l, "ssh_get_publickey_hash", api.publicKeyHash) &&
              util::resolveSymbol(l, "ssh_get_fingerprint_hash", api.fingerprintHash) &&
              util::resolveSymbol(l, "ssh_clean_pubkey_hash", api.cleanHash) &&
              util::resolveSymbol(l, "ssh_key_type", api.keyType) &&
              util::resolveSymbol(l, "ssh_key_type_to_char", api.keyTypeName) &&
              util::resolveSymbol(l, "ssh_key_free", api.keyFree) &&
              util::resolveSymbol(l, "ssh_string_free_char", api.freeChars) &&
              util::resolveSymbol(l, "ssh_pki_import_privkey_base64", api.importPrivateKey) &&
              util::resolveSymbol(l, "ssh_userauth_none", api.authNone) &&
              util::resolveSymbol(l, "ssh_userauth_list", api.authList) &&
              util::resolveSymbol(l, "ssh_userauth_publickey", api.authPublicKey) &&
              util::resolveSymbol(l, "ssh_userauth_agent", api.authAgent) &&
              util::resolveSymbol(l, "ssh_userauth_password", api.authPassword) &&
              util::resolveSymbol(l, "ssh_channel_new", api.channelNew) &&
              util::resolveSymbol(l, "ssh_channel_free", api.channelFree) &&
              util::resolveSymbol(l, "ssh_channel_open_session", api.channelOpenSession) &&
              util::resolveSymbol(l, "ssh_channel_request_exec", api.channelRequestExec) &&
              util::resolveSymbol(l, "ssh_channel_write", api.channelWrite) &&
              util::resolveSymbol(l, "ssh_channel_send_eof", api.channelSendEof) &&
              util::resolveSymbol(l, "ssh_channel_close", api.channelClose) &&
              util::resolveSymbol(l, "ssh_channel_is_closed", api.channelIsClosed) &&
              util::resolveSymbol(l, "ssh_set_channel_callbacks", api.setChannelCallbacks) &&
              util::resolveSymbol(l, "ssh_event_new", api.eventNew) &&
              util::resolveSymbol(l, "ssh_event_add_session", api.eventAddSession) &&
              util::resolveSymbol(l, "ssh_event_remove_session", api.eventRemoveSession) &&
              util::resolveSymbol(l, "ssh_event_dopoll", api.eventPoll) &&
              util::resolveSymbol(l, "ssh_event_free", api.eventFree);
    if (!ok) {
      error = "Failed to load libssh: missing entry points";
      return;
    }
    // This call goes through the table, so it has to come after the check that the symbols were
    // found.
    if (api.init() != SSH_OK) {
      error = "Failed to initialise libssh";
    }
  }
};

}  // namespace

Result<const LibsshApi*> libsshApi() {
  // A function-local static is built on the first call, and threads that arrive meanwhile wait for
  // it. The constructor does not run again, so a failed load is not retried.
  static LibsshLibrary library;
  if (!library.error.empty()) {
    return fail(library.error);
  }
  // The table lives in the static object, so callers may keep the pointer and must not free it.
  return &library.api;
}

bool libsshLoaded() {
  return loaded;
}

}  // namespace gorv::ssh
