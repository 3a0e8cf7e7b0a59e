#pragma once
// Where a bench publishes, or is watched: a broker and a topic prefix.
//
//   mqtt://[USER@]HOST[:PORT]/PREFIX     port 1883 by default
//   mqtts://[USER@]HOST[:PORT]/PREFIX    TLS, port 8883 by default
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets. PREFIX is
// a topic prefix: levels separated by '/', none empty, no wildcards ('+',
// '#'), not starting with '$' (the broker's own topics). The password never
// goes into the address (it would end up in argument lists, settings and
// messages): it comes from TENSIOGRAF_MQTT_PASSWORD or a password file.

#include "broker/Secret.h"

#include <string>

namespace broker {

struct Address {
    bool tls = false;
    std::string host; // an IPv6 address without its brackets
    int port = 0;
    std::string user; // empty: none
    std::string prefix;

    // PREFIX/leaf.
    std::string Topic(const char* leaf) const { return prefix + '/' + leaf; }
    // The address again, for messages (it holds no password).
    std::string Text() const;
};

// Reads an address; false with a message in Portuguese when it is not one.
// The message never repeats what came before an '@' (a password typed into
// the address stays out of it).
bool ParseAddress(const std::string& text, Address& address, std::string& error);

// The environment variable the password is read from.
inline constexpr char kPasswordVariable[] = "TENSIOGRAF_MQTT_PASSWORD";

// The password for the address's user: the first line of passwordFile when
// one is given, else TENSIOGRAF_MQTT_PASSWORD when it is set, not empty, and
// the address has a user.
// have says whether there is one. False with a message when the file cannot
// be read, or a password is given for an address without a user. Neither
// the password nor the file's contents ever go into a message.
bool ReadPassword(const Address& address, const std::string& passwordFile, Secret& password, bool& have,
                  std::string& error);

// Moves the password out of TENSIOGRAF_MQTT_PASSWORD into this process's
// memory, where ReadPassword finds it: no child inherits it, and the copy
// the kernel shows in /proc/PID/environ is blanked. Called once at start-up,
// before any thread.
void TakePasswordFromEnvironment();

// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(const char* text, std::size_t size) noexcept;

} // namespace broker
