#pragma once
// One connection to an MQTT broker, libmosquitto behind it. Every call,
// and every callback, happens on the one thread that owns it (the
// publisher's or the subscriber's): libmosquitto's network loop is run by
// that thread (Loop), not by a thread of the library's.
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

struct mosquitto;
struct mosquitto_message;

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
        Refused,     // the broker refused the user, the password or the client: trying again will not help
        Untrusted,   // the certificate did not verify: trying again will not help
    };

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sets the connection up; false with a message (a CA file that cannot be
    // read, no memory). The password is handed to libmosquitto and not kept.
    bool Setup(const ConnectionSettings& settings, std::string& error);

    // Starts an attempt. Looking up the name and the TCP connection block;
    // the rest (TLS, the broker's answer) goes on in Loop().
    Outcome Connect();
    // Runs the network for at most timeoutMs: Connected while connected,
    // Pending while an attempt goes on, else how it ended (Message() says
    // more).
    Outcome Loop(int timeoutMs);
    // Whether a socket is open (connected, or an attempt under way).
    bool Open() const noexcept;
    bool Connected() const noexcept { return connected_; }

    // False when the broker is not connected; mid gets the message's id.
    bool Publish(const std::string& topic, const void* payload, std::size_t size, int qos, bool retain,
                 int* mid = nullptr);
    bool Subscribe(const std::string& topic, int qos);
    // A clean end: the broker drops the Last Will.
    void Disconnect();
    // Closes the socket without a word: the broker publishes the Last Will.
    void Drop();

    // Why the last attempt or connection ended, in Portuguese.
    const std::string& Message() const noexcept { return message_; }

    // Called from Connect() and Loop(), on the owner's thread.
    std::function<void()> OnConnected;
    std::function<void(int mid)> OnPublished;
    std::function<void(const char* topic, const void* payload, std::size_t size, bool retained)> OnMessage;

private:
    static void ConnectCallback(mosquitto*, void* self, int code);
    static void PublishCallback(mosquitto*, void* self, int mid);
    static void MessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    Outcome Ended(int rc);
    std::string Where() const;

    mosquitto* mosq_ = nullptr;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    ConnectionSettings settings_;
    bool started_ = false;   // mosquitto_connect was called once
    bool connected_ = false; // the broker accepted us
    bool reached_ = false;   // this attempt's TCP connection was made
    int connack_ = -1;       // the broker's refusal, when it refused
    std::string message_;
};

} // namespace broker
