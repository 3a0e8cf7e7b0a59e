// The broker's address and the password: what is taken, what is refused
// and with which message, and that a password never reaches a message.

#include "BrokerFixture.h"
#include "broker/Address.h"

#include "broker/Publisher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

using broker::Address;
using broker::ParseAddress;
using namespace brokertest;

namespace {

struct Good {
    const char* url;
    bool tls;
    const char* host;
    int port;
    const char* user;
    const char* prefix;
};

TEST(BrokerAddress, TakesTheForms) {
    const Good cases[] = {
        {"mqtt://broker.local/bancada1", false, "broker.local", 1883, "", "bancada1"},
        {"mqtts://broker.local/lab/bancada1", true, "broker.local", 8883, "", "lab/bancada1"},
        {"mqtt://ana@10.0.0.5:1884/lab/b", false, "10.0.0.5", 1884, "ana", "lab/b"},
        {"MQTTS://ana.souza@[::1]:8884/x", true, "::1", 8884, "ana.souza", "x"},
        {"mqtt://[fe80::1]/a/b/c", false, "fe80::1", 1883, "", "a/b/c"},
        {"mqtt://localhost:65535/laboratório/tensão", false, "localhost", 65535, "", "laboratório/tensão"},
        {"mqtt://josé@h/p", false, "h", 1883, "josé", "p"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.url);
        Address a;
        std::string error;
        ASSERT_TRUE(ParseAddress(c.url, a, error)) << error;
        EXPECT_EQ(a.tls, c.tls);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.user, c.user);
        EXPECT_EQ(a.prefix, c.prefix);
        EXPECT_EQ(a.Topic("readings"), std::string(c.prefix) + "/readings");
        // The text for messages reads back as the same address.
        Address again;
        ASSERT_TRUE(ParseAddress(a.Text(), again, error)) << a.Text();
        EXPECT_EQ(again.Text(), a.Text());
    }
}

struct Bad {
    const char* url;
    const char* says; // a part of the message
};

TEST(BrokerAddress, RefusesWithAClearMessage) {
    const Bad cases[] = {
        {"", "Falta o endereço do broker"},
        {"broker.local/x", "deve começar com mqtt:// ou mqtts://"},
        {"http://broker.local/x", "deve começar com mqtt:// ou mqtts://"},
        {"mqtt:/broker/x", "deve começar com mqtt://"},
        {"mqtt://broker.local", "Falta o prefixo dos tópicos"},
        {"mqtt://broker.local/", "Falta o prefixo dos tópicos"},
        {"mqtt:///x", "Falta o nome ou o endereço do broker"},
        {"mqtt://:1883/x", "Falta o nome ou o endereço do broker"},
        {"mqtt://broker.local:/x", "Falta o número da porta"},
        {"mqtt://broker.local:0/x", "deve ser um número de 1 a 65535"},
        {"mqtt://broker.local:65536/x", "deve ser um número de 1 a 65535"},
        {"mqtt://broker.local:18a3/x", "deve ser um número de 1 a 65535"},
        {"mqtt://broker.local:-1/x", "deve ser um número de 1 a 65535"},
        {"mqtt://bro_ker/x", "não é válido"},
        {"mqtt://-broker/x", "não é válido"},
        {"mqtt://bro..ker/x", "não é válido"},
        {"mqtt://999.1.1.1/x", "não é válido"},
        {"mqtt://[::1/x", "Falta o ]"},
        {"mqtt://[zz::1]/x", "IPv6"},
        {"mqtt://[::1]x/p", "só pode vir :PORTA"},
        {"mqtt://@broker/x", "usuário antes de @ está vazio"},
        {"mqtt://a@b@broker/x", "mais de um @"},
        {"mqtt://ana%20b@broker/x", "caractere que não é aceito"},
        {"mqtt://broker/a/+/b", "curingas + e #"},
        {"mqtt://broker/a/#", "curingas + e #"},
        {"mqtt://broker/a//b", "nível vazio"},
        {"mqtt://broker/a/", "nível vazio"},
        {"mqtt://broker//a", "nível vazio"},
        {"mqtt://broker/$SYS/x", "não pode começar com $"},
        {"mqtt://broker/a?x=1", "não leva parâmetros"},
        {"mqtt://broker/a b", "espaços nem caracteres de controle"},
        {"mqtt://broker/a\tb", "espaços nem caracteres de controle"},
        {"mqtt://broker/a\xff", "UTF-8"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.url);
        Address a;
        std::string error;
        EXPECT_FALSE(ParseAddress(c.url, a, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    Address a;
    std::string error;
    EXPECT_FALSE(ParseAddress("mqtt://broker/" + std::string(201, 'a'), a, error));
    EXPECT_NE(error.find("longo demais"), std::string::npos) << error;
}

TEST(BrokerAddress, APasswordInTheAddressIsRefusedWithoutBeingRepeated) {
    // secret: every part of what precedes the last '@'; none may be quoted.
    const struct {
        const char* url;
        std::vector<const char*> secret;
        bool toldWhere; // the message points to the variable or the file
    } cases[] = {
        {"mqtt://ana:s3gr3d0@broker/x", {"s3gr3d0"}, true},
        {"mqtts://ana:s3gr3d0@[::1]/p", {"s3gr3d0"}, true},
        {"mqtt://:s3gr3d0@b/x", {"s3gr3d0"}, false},
        // A password holding '/' must not make the host, port or prefix.
        {"mqtt://bob:abc/def@broker/lab", {"abc", "def"}, true},
        {"mqtt://bob:12345/x@broker/lab/b1", {"12345", "x@"}, true},
        {"mqtt://bob:a@b/c@broker/lab", {"a@b", "b/c"}, false},
        {"mqtt://bob:p?q#r@broker/lab", {"p?q", "q#r"}, true},
        {"mqtt://bo/b@broker/lab", {"bo/b", "bo"}, false},
        {"mqtt://s3gr3d0@@broker/lab", {"s3gr3d0"}, false},
        {"mqtt://bob:s3gr3d0/@/lab", {"s3gr3d0"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Address a;
        std::string error;
        EXPECT_FALSE(ParseAddress(c.url, a, error)) << a.Text();
        EXPECT_FALSE(error.empty());
        for (const char* secret : c.secret)
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
        if (c.toldWhere) {
            EXPECT_NE(error.find("TENSIOGRAF_MQTT_PASSWORD"), std::string::npos) << error;
        }
    }
}

class BrokerPassword : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv(broker::kPasswordVariable); }
    void TearDown() override { ::unsetenv(broker::kPasswordVariable); }
    TempDir dir;
};

TEST_F(BrokerPassword, ComesFromTheFileOrTheEnvironment) {
    Address withUser, withoutUser;
    std::string error;
    broker::Secret password;
    bool have = true;
    ASSERT_TRUE(ParseAddress("mqtt://ana@broker/x", withUser, error));
    ASSERT_TRUE(ParseAddress("mqtt://broker/x", withoutUser, error));

    EXPECT_TRUE(broker::ReadPassword(withUser, "", password, have, error));
    EXPECT_FALSE(have);

    ::setenv(broker::kPasswordVariable, "da variável", 1);
    EXPECT_TRUE(broker::ReadPassword(withUser, "", password, have, error));
    EXPECT_TRUE(have);
    EXPECT_STREQ(password.c_str(), "da variável");
    // Without a user the variable is not this broker's password.
    EXPECT_TRUE(broker::ReadPassword(withoutUser, "", password, have, error));
    EXPECT_FALSE(have);

    // The file wins; its first line only, without the line end.
    WriteFile(dir.File("senha"), "do arquivo\r\nsegunda linha\n");
    EXPECT_TRUE(broker::ReadPassword(withUser, dir.File("senha"), password, have, error)) << error;
    EXPECT_TRUE(have);
    EXPECT_STREQ(password.c_str(), "do arquivo");
}

TEST_F(BrokerPassword, AFileThatCannotGiveOneIsToldWithoutItsContents) {
    Address withUser, withoutUser;
    std::string error;
    broker::Secret password;
    bool have;
    ASSERT_TRUE(ParseAddress("mqtt://ana@broker/x", withUser, error));
    ASSERT_TRUE(ParseAddress("mqtt://broker/x", withoutUser, error));
    WriteFile(dir.File("vazia"), "\nsegredo-na-segunda\n");
    WriteFile(dir.File("boa"), "segredo\n");
    WriteFile(dir.File("longa"), std::string(2000, 'x'));
    ::mkdir(dir.File("pasta").c_str(), 0700);
    const struct {
        const Address& address;
        std::string file;
        const char* says;
    } cases[] = {
        {withUser, dir.File("nao-existe"), "Não foi possível ler o arquivo de senha"},
        {withUser, dir.File("pasta"), "não é um arquivo comum"},
        {withUser, dir.File("vazia"), "não tem senha na primeira linha"},
        {withUser, dir.File("longa"), "longa demais"},
        {withoutUser, dir.File("boa"), "não tem usuário"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(broker::ReadPassword(c.address, c.file, password, have, error));
        EXPECT_FALSE(have);
        EXPECT_TRUE(password.empty());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("segredo"), std::string::npos) << error;
    }
}

// Whether this process's writable memory holds text anywhere. The text is
// given masked (each byte ^ 0x5a), so that the search holds no copy of it.
bool InMemory(const std::string& masked) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        return false;
    std::string line;
    std::vector<unsigned char> buf;
    bool found = false;
    while (!found && std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w')
            continue;
        if (to - from > (1ul << 30))
            continue; // no heap of this test's is that large
        buf.resize(to - from);
        const ssize_t n = ::pread(mem, buf.data(), buf.size(), off_t(from));
        if (n < ssize_t(masked.size()))
            continue;
        for (std::size_t i = 0; !found && i + masked.size() <= std::size_t(n); ++i) {
            std::size_t k = 0;
            while (k < masked.size() && (buf[i + k] ^ 0x5a) == static_cast<unsigned char>(masked[k]))
                ++k;
            found = k == masked.size();
        }
    }
    ::close(mem);
    return found;
}

// The password read from a file, handed on and copied as a publisher's
// options are, is wiped from memory once the last copy goes: nothing of it
// is left in freed memory for a core dump or a swap file to show.
TEST_F(BrokerPassword, ItsCopiesAreWipedOnceLetGo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' heaps are terabytes of reserved memory, not to be read through";
#endif
    // 48 characters, drawn here; kept only masked.
    std::string masked;
    {
        std::random_device random;
        char plain[49];
        for (int i = 0; i < 48; ++i)
            plain[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        plain[48] = '\n';
        const int fd = ::open(dir.File("senha").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, plain, sizeof plain), ssize_t(sizeof plain));
        ::close(fd);
        for (int i = 0; i < 48; ++i)
            masked += char(plain[i] ^ 0x5a);
        ::explicit_bzero(plain, sizeof plain);
    }
    // Freed memory may have its first bytes reused; the rest would stay.
    const std::string tail = masked.substr(24);
    Address address;
    std::string error;
    ASSERT_TRUE(ParseAddress("mqtt://ana@broker/x", address, error));
    {
        broker::Publisher::Options options;
        bool have = false;
        ASSERT_TRUE(broker::ReadPassword(address, dir.File("senha"), options.password, have, error)) << error;
        options.havePassword = have;
        broker::Publisher::Options copy = options;
        broker::Publisher::Options moved = std::move(copy);
        broker::Secret again;
        again = moved.password;
        again.Assign("outra", 5);
        EXPECT_TRUE(InMemory(tail)) << "the search finds it while it is held";
    }
    EXPECT_FALSE(InMemory(tail));
}

} // namespace

