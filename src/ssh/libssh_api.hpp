// The entry points of libssh, resolved by name when the first connection is
// made: commands that never connect never map libssh (nor the libcrypto it
// pulls in).
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "util/result.hpp"

namespace gorv::ssh {

struct LibsshApi {
  decltype(&ssh_init) init;
  decltype(&ssh_new) newSession;
  decltype(&ssh_free) freeSession;
  decltype(&ssh_options_set) optionsSet;
  decltype(&ssh_connect) connect;
  decltype(&ssh_disconnect) disconnect;
  decltype(&ssh_is_connected) isConnected;
  decltype(&ssh_get_error) getError;
  decltype(&ssh_session_is_known_server) isKnownServer;
  decltype(&ssh_get_server_publickey) serverPublicKey;
  decltype(&ssh_get_publickey_hash) publicKeyHash;
  decltype(&ssh_get_fingerprint_hash) fingerprintHash;
  decltype(&ssh_clean_pubkey_hash) cleanHash;
  decltype(&ssh_key_type) keyType;
  decltype(&ssh_key_type_to_char) keyTypeName;
  decltype(&ssh_key_free) keyFree;
  decltype(&ssh_string_free_char) freeChars;
  decltype(&ssh_pki_import_privkey_base64) importPrivateKey;
  decltype(&ssh_userauth_none) authNone;
  decltype(&ssh_userauth_list) authList;
  decltype(&ssh_userauth_publickey) authPublicKey;
  decltype(&ssh_userauth_agent) authAgent;
  decltype(&ssh_userauth_password) authPassword;
  decltype(&ssh_channel_new) channelNew;
  decltype(&ssh_channel_free) channelFree;
  decltype(&ssh_channel_open_session) channelOpenSession;
  decltype(&ssh_channel_request_exec) channelRequestExec;
  decltype(&ssh_channel_write) channelWrite;
  decltype(&ssh_channel_send_eof) channelSendEof;
  decltype(&ssh_channel_close) channelClose;
  decltype(&ssh_channel_is_closed) channelIsClosed;
  decltype(&ssh_set_channel_callbacks) setChannelCallbacks;
  decltype(&ssh_event_new) eventNew;
  decltype(&ssh_event_add_session) eventAddSession;
  decltype(&ssh_event_remove_session) eventRemoveSession;
  decltype(&ssh_event_dopoll) eventPoll;
  decltype(&ssh_event_free) eventFree;
};

// Loads libssh once per process; later calls hand back the same table.
Result<const LibsshApi*> libsshApi();

// Whether libssh has been loaded into this process.
bool libsshLoaded();

}  // namespace gorv::ssh
