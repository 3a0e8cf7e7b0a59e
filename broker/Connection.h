#pragma once
// One connection to an MQTT broker, libmosquitto behind it. Every call,
// and every callback, happens on the one thread that owns it (the
// publisher's or the subscriber's): libmosquitto's network loop is run by
// that thread (Loop), not by a thread of the library's.
//
// libmosquitto and OpenSSL are loaded only when a first connection is made
// (publishing, or a remote source): they live with the implementation in a
// module of ours, libtensiograf-mqtt.so, so that a window that never
// publishes starts without them. Once loaded it stays for the process.
//
// TLS (mqtts) always checks the broker's certificate against the system's
// authorities or the given CA file, and its name against the host's: the
// check is OpenSSL's own, set up here, so that a refusal can say why.

#include "broker/Address.h"
#include "broker/Secret.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace broker {

struct ConnectionSettings {
    Address address;
    Secret password; // used when havePassword
    bool havePassword = false;
    std::string caFile;   // mqtts: these authorities instead of the system's
    std::string clientId; // empty: one is made up
    int keepAliveSeconds = 20;
    // MQTT v5, and the largest packet the broker may send us (0: no limit):
    // the broker then drops a larger message instead of handing it over.
    bool mqtt5 = false;
    std::uint32_t maximumPacketSize = 0;
    // The Last Will, retained, QoS 1; none when the topic is empty.
    std::string willTopic;
    std::string willPayload;
};

class Connection {
public:
    // How an attempt, or a connection, ended.
    enum class Outcome {
        Connected,
        Pending,     // under way; Loop() goes on with it
        Unreachable, // no answer, a name not found, the connection lost: try again later
        Refused,     // the broker refused the user, the password or the client, or the port speaks
                     // TLS where plain was asked or the other way: trying again will not help
        Untrusted,   // the certificate did not verify: trying again will not help
    };

    // A new connection, not set up; nullptr with a message in Portuguese when
    // the module cannot be loaded. Any thread.
    static std::unique_ptr<Connection> Make(std::string& error);

    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sets the connection up; false with a message (a CA file that cannot be
    // read, no memory). The password is handed to libmosquitto and not kept.
    virtual bool Setup(const ConnectionSettings& settings, std::string& error) = 0;

    // Starts an attempt. Looking up the name and the TCP connection block;
    // the rest (TLS, the broker's answer) goes on in Loop().
    virtual Outcome Connect() = 0;
    // Runs the network for at most timeoutMs: Connected while connected,
    // Pending while an attempt goes on, else how it ended (Message() says
    // more).
    virtual Outcome Loop(int timeoutMs) = 0;
    // Whether a socket is open (connected, or an attempt under way).
    virtual bool Open() const noexcept = 0;
    virtual bool Connected() const noexcept = 0;

    // False when the broker is not connected; mid gets the message's id.
    virtual bool Publish(const std::string& topic, const void* payload, std::size_t size, int qos, bool retain,
                         int* mid = nullptr) = 0;
    virtual bool Subscribe(const std::string& topic, int qos) = 0;
    // A clean end: the broker drops the Last Will.
    virtual void Disconnect() = 0;
    // Closes the socket without a word: the broker publishes the Last Will.
    virtual void Drop() = 0;

    // Why the last attempt or connection ended, in Portuguese.
    virtual const std::string& Message() const noexcept = 0;

    // Called from Connect() and Loop(), on the owner's thread.
    std::function<void()> OnConnected;
    std::function<void(int mid)> OnPublished;
    std::function<void(const char* topic, const void* payload, std::size_t size, bool retained)> OnMessage;

protected:
    Connection() = default;
};

// The module's one entry point (extern "C"): a new connection of its own.
using MakeConnectionFunction = Connection* (*)();
inline constexpr char kMakeConnectionSymbol[] = "tensiograf_make_connection";

} // namespace broker
