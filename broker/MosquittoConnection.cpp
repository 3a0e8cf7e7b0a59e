// The connection's implementation on libmosquitto and OpenSSL, built as the
// module libtensiograf-mqtt.so that Connection::Make loads when first needed.

#include "broker/Connection.h"

#include "measure/Time.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <random>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace broker {

namespace {

// The owner calls Setup once, then Connect, then Loop again and again. libmosquitto runs the three
// static callbacks from within those calls; they set connected_ or connack_, and Connect and Loop
// read these afterwards to choose their Outcome. Failures of the library are turned into an
// Outcome and a message in one place, Ended.
class MosquittoConnection final : public Connection {
public:
    MosquittoConnection();
    ~MosquittoConnection() override;

    bool Setup(const ConnectionSettings& settings, std::string& error) override;
    Outcome Connect() override;
    Outcome Loop(int timeoutMs) override;
    bool Open() const noexcept override;
    bool Connected() const noexcept override { return connected_; }
    bool Publish(const std::string& topic, const void* payload, std::size_t size, int qos, bool retain,
                 int* mid = nullptr) override;
    bool Subscribe(const std::string& topic, int qos) override;
    void Disconnect() override;
    void Drop() override;
    const std::string& Message() const noexcept override { return message_; }

private:
    static void ConnectCallback(mosquitto*, void* self, int code);
    static void PublishCallback(mosquitto*, void* self, int mid);
    static void MessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    Outcome Ended(int rc);
    std::string Where() const;

    mosquitto* mosq_ = nullptr;
    // Defined further down, ahead of the destructor, where unique_ptr needs the full type.
    struct Tls;
    std::unique_ptr<Tls> tls_;
    // Kept for later attempts and for the messages, with its password cleared.
    ConnectionSettings settings_;
    bool started_ = false;   // mosquitto_connect was called once
    bool connected_ = false; // the broker accepted us
    bool reached_ = false;   // this attempt's TCP connection was made
    // -1 while the broker has refused nothing; Connect resets it for each attempt.
    int connack_ = -1;       // the broker's refusal, when it refused
    std::string message_;
};

} // namespace

// Exists only for mqtts: a null tls_ is how the other methods know that the connection is plain.
struct MosquittoConnection::Tls {
    SSL_CTX* ctx = nullptr;
    // Its address is given to the SSL_CTX, so the struct must stay where it is; unique_ptr keeps
    // it on the heap.
    int verifyError = 0; // the first reason the certificate was refused
    ~Tls() {
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

namespace {

// Connections may be made on several threads, and mosquitto_lib_init is not thread-safe, hence
// call_once.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Records why OpenSSL refused the certificate; the decision stays OpenSSL's.
int Verify(int ok, X509_STORE_CTX* store) {
    if (!ok) {
        auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        // The app data is the address of verifyError, put there by Setup, and not of the Tls
        // struct itself.
        auto* tls = ssl ? static_cast<int*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
        // OpenSSL may call this several times for one chain; the first error is kept. Connect sets
        // it back to 0, or an old reason would be told for a new attempt.
        if (tls && *tls == 0)
            *tls = X509_STORE_CTX_get_error(store);
    }
    // Must be returned unchanged: a 1 in place of a 0 would accept the certificate.
    return ok;
}

std::string MakeClientId() {
    std::random_device random;
    static const char hex[] = "0123456789abcdef";
    std::string id = "tensiograf-";
    std::uint32_t bits = random();
    // Takes four bits at a time from the low end: 0x1234abcd gives "tensiograf-dcba4321". Clients
    // need different ids, since a broker ends an existing connection when another arrives with the
    // same id.
    for (int i = 0; i < 8; ++i, bits >>= 4)
        id += hex[bits & 15];
    return id;
}

std::string SystemError(int error) {
    return std::strerror(error);
}

// libmosquitto's codes, said in Portuguese (its own texts are English).
std::string CodeText(int rc) {
    // The texts are fragments, without capital or full stop, because the callers put them after a
    // colon and add the stop.
    switch (rc) {
    case MOSQ_ERR_NOMEM:
        return "falta memória";
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
        return "a resposta não segue o protocolo MQTT";
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
        return "a conexão caiu";
    case MOSQ_ERR_CONN_REFUSED:
        return "a conexão foi recusada";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return "a conexão segura (TLS) falhou";
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
        return "mensagem grande demais";
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_RETAIN_NOT_SUPPORTED:
        return "o broker não aceita o que foi pedido";
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
        return "sem permissão";
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_TIMEOUT:
        return "o broker deixou de responder";
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return "o nome não foi encontrado";
    case MOSQ_ERR_ADMINISTRATIVE_ACTION:
        return "o administrador do broker desligou este cliente";
    default:
        return "erro " + std::to_string(rc) + " da biblioteca MQTT";
    }
}

// ---- What a port speaks, when an attempt ended before the broker answered

enum class Listener { Unknown, Tls, PlainMqtt };

// A TCP connection to host:port within the deadline; -1 if none.
int ConnectBefore(const std::string& host, int port, std::int64_t deadlineNs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // Tries the addresses in turn until one connects. They share one deadline, so time spent on
    // the first is missing for the next.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the
        // wait. The socket is handed on in this mode, which SendBefore and ReceiveBefore count on.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        bool up = false;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Nanoseconds to whole milliseconds, rounded down: with less than one millisecond left
            // the result is 0, which counts as too late.
            const std::int64_t left = (deadlineNs - measure::MonotonicNs()) / 1000000;
            int error = 0;
            socklen_t size = sizeof error;
            // A failed connection makes the socket writable as well; SO_ERROR tells success from
            // failure.
            up = left > 0 && ::poll(&p, 1, int(left)) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (!up) {
            ::close(fd);
            // Lets the loop go on to the next address, and is the answer when there is none.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

bool SendBefore(int fd, const unsigned char* data, std::size_t size, std::int64_t deadlineNs) {
    while (size > 0) {
        // MSG_NOSIGNAL: if the other side has closed, send fails with EPIPE and the process gets
        // no SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
            continue;
        }
        // A full send buffer or an interrupted call is not a failure: the code waits below and
        // tries again.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        const std::int64_t left = (deadlineNs - measure::MonotonicNs()) / 1000000;
        // A poll that runs out returns 0 and goes round once more; the time left then ends the
        // loop.
        if (left <= 0 || ::poll(&p, 1, int(left)) < 0)
            return false;
    }
    return true;
}

// Exactly size bytes, or false (closed, or the deadline passed).
bool ReceiveBefore(int fd, unsigned char* data, std::size_t size, std::int64_t deadlineNs) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const std::int64_t left = (deadlineNs - measure::MonotonicNs()) / 1000000;
        if (left <= 0 || ::poll(&p, 1, int(left)) != 1)
            return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        // 0 means that the other side closed. After EAGAIN or EINTR the loop waits again within
        // the same deadline.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        // The bytes may come in pieces: with three wanted and one received, the loop goes on for
        // two.
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
        }
    }
    return true;
}

// The opening of a TLS handshake to host, as OpenSSL writes it: nothing
// secret, and no certificate is looked at, since nothing is sent after.
std::string ClientHello(const std::string& host) {
    std::string hello;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    // Memory buffers take the place of a socket: the handshake writes its opening into out, finds
    // in empty and stops. The caller sends the bytes itself, under its own deadline.
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (ssl && in && out) {
        SSL_set_bio(ssl, in, out); // the SSL owns them now
        in = out = nullptr;
        // Scratch space for inet_pton; an in6_addr is large enough for an IPv4 address too.
        in6_addr ip;
        // The server name extension carries host names, not IP addresses, so a literal address is
        // left out.
        if (::inet_pton(AF_INET, host.c_str(), &ip) != 1 && ::inet_pton(AF_INET6, host.c_str(), &ip) != 1)
            SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set_connect_state(ssl);
        SSL_do_handshake(ssl); // stops, wanting the server's answer
        char* data = nullptr;
        const long n = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
        // Copied before SSL_free, since data points into the buffer that the SSL owns.
        if (n > 0)
            hello.assign(data, std::size_t(n));
    }
    // These are still set only when the SSL did not take them over; otherwise SSL_free releases
    // them.
    if (in)
        BIO_free(in);
    if (out)
        BIO_free(out);
    if (ssl)
        SSL_free(ssl);
    if (ctx)
        SSL_CTX_free(ctx);
    return hello;
}

// Whether host:port speaks the other way than the attempt did: a TLS
// listener answers a handshake's opening with a TLS record (a handshake or
// an alert); a plain MQTT listener answers a CONNECT with a CONNACK. Each
// probe sends no user, no password and nothing of the bench's. At most a
// second and a half.
Listener Probe(const std::string& host, int port, bool tls) {
    // One deadline for connecting, sending and receiving together, not one for each.
    const std::int64_t deadline = measure::MonotonicNs() + 1'500'000'000;
    const int fd = ConnectBefore(host, port, deadline);
    if (fd < 0)
        return Listener::Unknown;
    Listener found = Listener::Unknown;
    // Three bytes are enough to tell: a TLS record begins with its type and a two-byte version.
    unsigned char answer[3] = {};
    if (tls) {
        const std::string hello = ClientHello(host);
        // 0x16 is a handshake record and 0x15 an alert. An alert counts too, since a listener that
        // dislikes this opening still shows that it speaks TLS. 0x03 is the major version in the
        // record header.
        if (!hello.empty() &&
            SendBefore(fd, reinterpret_cast<const unsigned char*>(hello.data()), hello.size(), deadline) &&
            ReceiveBefore(fd, answer, 3, deadline) && (answer[0] == 0x15 || answer[0] == 0x16) &&
            answer[1] == 0x03)
            found = Listener::Tls;
    } else {
        // MQTT 3.1.1's CONNECT: a clean session, no client id, keep-alive 10 s.
        static const unsigned char connect[] = {0x10, 12,  0x00, 0x04, 'M',  'Q', 'T',
                                                'T',  0x04, 0x02, 0x00, 0x0a, 0x00, 0x00};
        // 0x20 is CONNACK and 0x02 its remaining length. The return code is not read: a broker
        // that refuses this anonymous client has still shown that the port speaks plain MQTT.
        if (SendBefore(fd, connect, sizeof connect, deadline) && ReceiveBefore(fd, answer, 2, deadline) &&
            answer[0] == 0x20 && answer[1] == 0x02)
            found = Listener::PlainMqtt;
    }
    ::close(fd);
    return found;
}

} // namespace

MosquittoConnection::MosquittoConnection() {
    InitLibrary();
}

// The body runs before the members are destroyed, so the client goes first, and the context and
// verifyError in tls_ outlive it.
MosquittoConnection::~MosquittoConnection() {
    if (mosq_)
        mosquitto_destroy(mosq_);
}

std::string MosquittoConnection::Where() const {
    const Address& a = settings_.address;
    // An IPv6 address gets brackets to set its colons apart from the port's: "::1" with port 8883
    // gives "[::1]:8883".
    return (a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host) + ":" +
           std::to_string(a.port);
}

bool MosquittoConnection::Setup(const ConnectionSettings& settings, std::string& error) {
    settings_ = settings;
    // Clears the copy only; the password handed to the library below is read from the caller's
    // settings.
    settings_.password.Clear();
    const std::string id = settings.clientId.empty() ? MakeClientId() : settings.clientId;
    // true asks for a clean session. The pointer to this object comes back as self in the
    // callbacks, which is how they find their connection.
    mosq_ = mosquitto_new(id.c_str(), true, this);
    if (!mosq_) {
        // mosquitto_new returns just a null pointer; the reason is in errno.
        error = "Não foi possível preparar a conexão com o broker: " + SystemError(errno) + ".";
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         settings.mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // Small packets go out at once and do not wait to be gathered into larger ones.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MosquittoConnection::ConnectCallback);
    mosquitto_publish_callback_set(mosq_, &MosquittoConnection::PublishCallback);
    mosquitto_message_callback_set(mosq_, &MosquittoConnection::MessageCallback);
    const Address& a = settings.address;
    int rc = MOSQ_ERR_SUCCESS;
    // Without a user no credentials are set, even if a password was given. A user without a
    // password is passed with a null one.
    if (!a.user.empty())
        rc = mosquitto_username_pw_set(mosq_, a.user.c_str(),
                                       settings.havePassword ? settings.password.c_str() : nullptr);
    // The will travels inside the CONNECT packet, so it must be set before Connect.
    if (rc == MOSQ_ERR_SUCCESS && !settings.willTopic.empty())
        rc = mosquitto_will_set(mosq_, settings.willTopic.c_str(), int(settings.willPayload.size()),
                                settings.willPayload.data(), 1, true);
    // One check serves both calls above: the will is skipped once the user has failed, and rc
    // keeps that first error.
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "Não foi possível preparar a conexão com o broker: " + CodeText(rc) + ".";
        return false;
    }
    if (!a.tls)
        return true;

    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_client_method());
    if (!tls_->ctx) {
        error = "Não foi possível preparar a conexão segura (TLS) com o broker.";
        return false;
    }
    SSL_CTX* ctx = tls_->ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (!settings.caFile.empty()) {
        const std::string quoted = "\"" + settings.caFile + "\"";
        struct stat st;
        // Looked at separately so that a missing file gets the system's reason, while one that is
        // there but does not load is reported as having no readable PEM certificates.
        if (::stat(settings.caFile.c_str(), &st) != 0) {
            error = "Não foi possível ler o arquivo de autoridades (CA) " + quoted + ": " +
                    SystemError(errno) + ".";
            return false;
        }
        if (SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1) {
            error =
                "O arquivo de autoridades (CA) " + quoted + " não tem certificados que se possam ler (PEM).";
            return false;
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        error = "Não foi possível ler as autoridades (CA) do sistema.";
        return false;
    }
    // SSL_VERIFY_PEER makes a bad certificate end the handshake; Verify is there to note the
    // reason.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Verify);
    // Verify reads this pointer back as int*, so the type stored here and the cast there must
    // change together.
    SSL_CTX_set_app_data(ctx, &tls_->verifyError);
    // Borrowed from ctx: what is set on it holds for the connections made from the context, and it
    // must not be freed here.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    // A wildcard must be a whole label: "*.example.org" can match, "mq*.example.org" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    in6_addr ip;
    const bool literal =
        ::inet_pton(AF_INET, a.host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, a.host.c_str(), &ip) == 1;
    // An address is compared with the certificate's IP entries and a name with its host names.
    // Without this step a valid certificate issued for another host would pass.
    const int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, a.host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, a.host.c_str(), 0);
    // Our context as it is: libmosquitto's own defaults would replace the
    // check set up here.
    if (named != 1 || mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS ||
        mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, ctx) != MOSQ_ERR_SUCCESS) {
        error = "Não foi possível preparar a conexão segura (TLS) com o broker.";
        return false;
    }
    return true;
}

bool MosquittoConnection::Open() const noexcept {
    // mosquitto_socket gives -1 when there is no socket.
    return mosq_ && mosquitto_socket(mosq_) >= 0;
}

MosquittoConnection::Outcome MosquittoConnection::Connect() {
    // Null before Setup and after Drop.
    if (!mosq_) {
        message_ = "A conexão com o broker foi fechada.";
        return Outcome::Unreachable;
    }
    // Forgets the last attempt. Ended looks at connack_ first, so a 5 left over from before would
    // make a plain network failure look like a refusal.
    connected_ = false;
    connack_ = -1;
    reached_ = false;
    if (tls_)
        tls_->verifyError = 0;
    const Address& a = settings_.address;
    // Cleared so that Ended does not report an error from some earlier, unrelated call.
    errno = 0;
    // Messages not yet acknowledged are sent again on the new connection.
    int rc;
    if (settings_.mqtt5) {
        // The CONNECT's properties are given at every attempt.
        mosquitto_property* properties = nullptr;
        // MQTT 5 does not allow a maximum of 0 in this property, so "no limit" is said by leaving
        // it out.
        rc = settings_.maximumPacketSize > 0
                 ? mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                                settings_.maximumPacketSize)
                 : MOSQ_ERR_SUCCESS;
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_connect_bind_v5(mosq_, a.host.c_str(), a.port, settings_.keepAliveSeconds, nullptr,
                                           properties);
        // Still ours after the call, and freed whether the attempt worked or not.
        mosquitto_property_free_all(&properties);
    } else {
        // mosquitto_reconnect takes no address: it uses the host, port and keep-alive given to the
        // first call.
        rc = started_ ? mosquitto_reconnect(mosq_)
                      : mosquitto_connect(mosq_, a.host.c_str(), a.port, settings_.keepAliveSeconds);
    }
    // Set even when the attempt failed, so a further 3.1.1 attempt goes through
    // mosquitto_reconnect.
    started_ = true;
    // libmosquitto returns once the TCP connection is made.
    reached_ = rc == MOSQ_ERR_SUCCESS;
    // Success here means no more than an open TCP connection and a CONNECT on its way; the
    // broker's answer comes in through Loop.
    if (rc != MOSQ_ERR_SUCCESS)
        return Ended(rc);
    return connected_ ? Outcome::Connected : Outcome::Pending;
}

MosquittoConnection::Outcome MosquittoConnection::Loop(int timeoutMs) {
    // A connection that was up is reported as lost once: Ended clears connected_, and later calls
    // give Unreachable and leave the message as it was.
    if (!Open())
        return connected_ ? Ended(MOSQ_ERR_CONN_LOST) : Outcome::Unreachable;
    errno = 0;
    // The last argument has no effect in libmosquitto, whose documentation asks for 1.
    const int rc = mosquitto_loop(mosq_, timeoutMs, 1);
    // The loop can succeed and still leave the socket closed, so Open() is asked again; such an
    // end is treated as a lost connection below.
    if (rc == MOSQ_ERR_SUCCESS && Open())
        return connected_ ? Outcome::Connected : Outcome::Pending;
    return Ended(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
}

// The order of the checks matters, from the most certain cause to the least: the broker's own
// refusal, the certificate, a port that speaks the other way, and then the library's code. A
// refused login also ends in a closed connection, and tested later it would be told as a network
// failure.
MosquittoConnection::Outcome MosquittoConnection::Ended(int rc) {
    // Saved first, because the calls below, Probe's among them, may change errno.
    const int error = errno;
    // Remembered before it is cleared: a connection that was once accepted is not probed, and its
    // message says that it fell.
    const bool wasConnected = connected_;
    connected_ = false;
    const std::string where = Where();
    if (connack_ > 0) {
        const Address& a = settings_.address;
        // MQTT 3.1.1's return codes, and v5's reason codes for the same.
        switch (connack_) {
        // The broker is there but cannot serve now, so unlike the other refusals this one is worth
        // another try.
        case 3:
        case 136: // server unavailable
        case 137: // server busy
            message_ = "O broker " + where + " está indisponível no momento.";
            return Outcome::Unreachable;
        case 4:
        case 5:
        case 134: // bad user name or password
        case 135: // not authorized
            // The same codes give three messages, by what was sent: no user, a user without a
            // password, or both.
            if (a.user.empty())
                message_ = "O broker " + where +
                           " recusou a conexão sem usuário: dê um no endereço (mqtt://USUÁRIO@" + where +
                           "/" + a.prefix + ") e a senha em " + kPasswordVariable + " ou num arquivo.";
            else if (!settings_.havePassword)
                message_ = "O broker " + where + " recusou o usuário \"" + a.user +
                           "\" sem senha (dê a senha em " + kPasswordVariable + " ou num arquivo).";
            else
                message_ = "O broker " + where + " recusou o usuário \"" + a.user +
                           "\" ou a senha (ou o usuário não tem permissão).";
            return Outcome::Refused;
        default:
            message_ = "O broker " + where + " recusou a conexão (código " + std::to_string(connack_) + ").";
            return Outcome::Refused;
        }
    }
    // verifyError alone is not enough: the attempt must also have ended in a TLS error for the
    // certificate to be named as the cause.
    if (rc == MOSQ_ERR_TLS && tls_ && tls_->verifyError != 0) {
        const int v = tls_->verifyError;
        const std::string authorities = settings_.caFile.empty()
                                            ? std::string("as autoridades (CA) do sistema")
                                            : "o arquivo de autoridades \"" + settings_.caFile + "\"";
        switch (v) {
        // The certificate may be good in itself, but was issued for another name or address than
        // the one in the settings.
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            message_ = "O certificado do broker " + where + " não é do nome \"" + settings_.address.host +
                       "\": a conexão foi recusada.";
            break;
        // In these cases the chain does not lead to a known authority, so the message names the
        // ones used: the CA file or the system's.
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            message_ = "O certificado do broker " + where +
                       " não foi emitido por uma autoridade conhecida (" + authorities +
                       "): a conexão foi recusada.";
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            message_ = "O certificado do broker " + where + " venceu: a conexão foi recusada.";
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            message_ = "O certificado do broker " + where +
                       " ainda não vale (confira o relógio): a conexão foi recusada.";
            break;
        default:
            message_ = "O certificado do broker " + where + " não foi aceito (" +
                       X509_verify_cert_error_string(v) + "): a conexão foi recusada.";
            break;
        }
        return Outcome::Untrusted;
    }
    // The port answered and closed again before the broker said a word: the
    // port may speak the other way (mqtts:// to a plain listener, or
    // mqtt:// to a TLS one). Trying again will not help.
    if (!wasConnected && reached_ &&
        (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE || rc == MOSQ_ERR_CONN_LOST ||
         rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET || rc == MOSQ_ERR_ERRNO)) {
        const bool tls = tls_ != nullptr;
        // Opens a second connection to the same port and speaks the opposite of what the attempt
        // spoke; this blocks the calling thread while it lasts.
        const Listener other = Probe(settings_.address.host, settings_.address.port, !tls);
        // Only a positive answer changes the outcome. With Unknown the code goes on to the
        // messages below, and the caller may try again.
        if (tls && other == Listener::PlainMqtt) {
            message_ = "A porta " + where + " do broker não é de TLS: use mqtt:// nessa porta, ou a porta " +
                       "de TLS do broker (em geral 8883) com mqtts://.";
            return Outcome::Refused;
        }
        if (!tls && other == Listener::Tls) {
            message_ = "A porta " + where + " do broker é de TLS: use mqtts:// nessa porta, ou a porta " +
                       "sem TLS do broker (em geral 1883) com mqtt://.";
            return Outcome::Refused;
        }
    }
    switch (rc) {
    case MOSQ_ERR_EAI:
        message_ = "O nome do broker \"" + settings_.address.host + "\" não foi encontrado.";
        break;
    case MOSQ_ERR_ERRNO:
        // errno can still be 0 here, for which strerror would report success; EIO stands in for
        // it.
        message_ = "O broker " + where + " não responde: " + SystemError(error ? error : EIO) + ".";
        break;
    case MOSQ_ERR_TLS:
        message_ = "A conexão segura (TLS) com o broker " + where + " falhou (a porta é de TLS?).";
        break;
    default:
        // Told by whether the broker had accepted us: a connection that fell, or one that did not
        // come about, with the library's reason.
        message_ = wasConnected ? "A conexão com o broker " + where + " caiu."
                                : "O broker " + where + " não respondeu: " + CodeText(rc) + ".";
        break;
    }
    // What was not recognised above as lasting is taken as passing, so that the caller tries
    // again.
    return Outcome::Unreachable;
}

bool MosquittoConnection::Publish(const std::string& topic, const void* payload, std::size_t size, int qos,
                         bool retain, int* mid) {
    if (!mosq_ || !connected_)
        return false;
    // True means that the library took the message, not that the broker has it; OnPublished
    // reports the same mid later.
    return mosquitto_publish(mosq_, mid, topic.c_str(), int(size), payload, qos, retain) == MOSQ_ERR_SUCCESS;
}

bool MosquittoConnection::Subscribe(const std::string& topic, int qos) {
    // True means that the request was handed over. The broker's answer to it is not looked at: no
    // callback is set for it.
    return mosq_ && connected_ && mosquitto_subscribe(mosq_, nullptr, topic.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MosquittoConnection::Disconnect() {
    // Sends DISCONNECT, which is what makes the broker discard the will. The client is kept, so
    // Connect can be called again.
    if (mosq_)
        mosquitto_disconnect(mosq_);
    connected_ = false;
}

void MosquittoConnection::Drop() {
    // Destroying the client closes the socket without a DISCONNECT, and messages it still held go
    // with it. This must not be done from a callback, where mosquitto_loop is still using the
    // client.
    if (mosq_)
        mosquitto_destroy(mosq_);
    // Keeps the destructor from destroying it twice, and makes Connect, Loop, Publish and
    // Subscribe fail from here on.
    mosq_ = nullptr;
    connected_ = false;
}

void MosquittoConnection::ConnectCallback(mosquitto*, void* self, int code) {
    auto* c = static_cast<MosquittoConnection*>(self);
    // Only the code is noted; Ended turns it into a message once the library reports the end of
    // the connection.
    if (code != 0) {
        c->connack_ = code;
        return;
    }
    // Set before the handler runs, so that OnConnected can already call Subscribe and Publish,
    // which refuse while it is false.
    c->connected_ = true;
    if (c->OnConnected)
        c->OnConnected();
}

void MosquittoConnection::PublishCallback(mosquitto*, void* self, int mid) {
    auto* c = static_cast<MosquittoConnection*>(self);
    if (c->OnPublished)
        c->OnPublished(mid);
}

void MosquittoConnection::MessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    auto* c = static_cast<MosquittoConnection*>(self);
    // The topic and payload belong to the library and are valid only during the call; a handler
    // that needs them later must copy them. An empty message arrives with size 0.
    if (c->OnMessage && message && message->topic)
        c->OnMessage(message->topic, message->payload,
                     std::size_t(message->payloadlen < 0 ? 0 : message->payloadlen), message->retain);
}

} // namespace broker

// extern "C" keeps the name unmangled, so that dlsym finds it under kMakeConnectionSymbol; the two
// must stay equal. Default visibility exports it even if the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) broker::Connection* tensiograf_make_connection() {
    try {
        return new broker::MosquittoConnection;
    } catch (...) {
        // No exception may leave through this C entry point; Connection::Make turns the null into
        // its message about memory.
        return nullptr;
    }
}
