// The key, request and certificate as the real openssl command reads them, and the set of
// files that a failure at any step leaves untouched.

#include "core/KeyGenerator.h"

#include "ChildProcess.h"
#include "TempFolder.h"
#include "TextCodec.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::GetFile;
using testsupport::PutFile;

// openssl reads a file in milliseconds; longer is a hang.
constexpr std::chrono::seconds kOpensslLimit{10};
constexpr std::int64_t kDay = CKeyGenerator::kSecondsPerDay;
const char kPassPhrase[] = "鍵のパスワード";

testsupport::ChildResult RunOpenssl(const std::vector<std::string>& args)
{
    return testsupport::ChildProcess("/usr/bin/openssl", args).Wait(kOpensslLimit);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whole days from now to the certificate's start and end, read with the library.
struct Validity {
    int startDays = 0;
    int endDays = 0;
};

Validity ReadValidity(const std::string& path)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    // Whole days from now, rounded: the certificate was written a moment ago, and on a busy
    // machine that moment can be more than a second.
    const auto daysFromNow = [](const ASN1_TIME* time, int* days) {
        int seconds = 0;
        if (!ASN1_TIME_diff(days, &seconds, nullptr, time))
            return false;
        *days += seconds > kDay / 2 ? 1 : seconds < -kDay / 2 ? -1 : 0;
        return true;
    };
    Validity validity;
    EXPECT_TRUE(certificate && daysFromNow(X509_get0_notBefore(certificate.get()), &validity.startDays) &&
                daysFromNow(X509_get0_notAfter(certificate.get()), &validity.endDays));
    return validity;
}

class KeyGeneratorTest : public testing::Test {
protected:
    KeyGeneratorTest()
    {
        subject_.notAfterSeconds = 3650 * kDay;
        subject_.country = "JP";
        subject_.commonName = "www.example.jp";
    }

    // Key, request and certificate, as the dialog writes them.
    void WriteAll()
    {
        generator_.SetPassPhrase(kPassPhrase);
        ASSERT_EQ(generator_.GenerateKey(), 0) << generator_.GetError();
        ASSERT_EQ(generator_.WritePrivateKey(keyFile_), 0) << generator_.GetError();
        ASSERT_EQ(generator_.WriteRequest(subject_, requestFile_), 0) << generator_.GetError();
        ASSERT_EQ(generator_.WriteSelfSignedCertificate(subject_, certificateFile_), 0) << generator_.GetError();
        ASSERT_EQ(generator_.Commit(), 0) << generator_.GetError();
    }
    std::string CertificateText(const std::string& nameOption = "utf8")
    {
        const auto run = RunOpenssl({"x509", "-in", certificateFile_, "-text", "-noout", "-nameopt", nameOption});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
    std::vector<std::string> Written() const { return folder_.Entries(); }

    testsupport::TempFolder folder_;
    const std::string keyFile_ = folder_.Path() + "Tarnwick.pem";
    const std::string requestFile_ = folder_.Path() + "CSR.pem";
    const std::string certificateFile_ = folder_.Path() + "Tarnwick.crt";
    CKeyGenerator::Subject subject_;
    CKeyGenerator generator_;
};

TEST_F(KeyGeneratorTest, CertificateIsVersion3SignedWithSha256OverA2048BitKey)
{
    WriteAll();
    const std::string text = CertificateText();
    EXPECT_TRUE(Contains(text, "Version: 3 (0x2)")) << text;
    EXPECT_TRUE(Contains(text, "Signature Algorithm: sha256WithRSAEncryption")) << text;
    EXPECT_TRUE(Contains(text, "Public-Key: (2048 bit)")) << text;
}

TEST_F(KeyGeneratorTest, SubjectAltNameFollowsTheCommonName)
{
    const struct {
        const char* description;
        const char* commonName;
        const char* altName;  // "" for no extension
    } cases[] = {
        {"a host name", "www.example.jp", "DNS:www.example.jp"},
        {"an IPv4 address", "127.0.0.1", "IP Address:127.0.0.1"},
        {"an IPv6 address", "::1", "IP Address:0:0:0:0:0:0:0:1"},
        {"a host name outside ASCII", "例え.jp", ""},
        {"no name", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CKeyGenerator generator;
        subject_.commonName = c.commonName;
        ASSERT_EQ(generator.GenerateKey(), 0);
        ASSERT_EQ(generator.WriteSelfSignedCertificate(subject_, certificateFile_), 0) << generator.GetError();
        ASSERT_EQ(generator.Commit(), 0);
        const std::string text = CertificateText();
        EXPECT_EQ(Contains(text, "X509v3 Subject Alternative Name"), *c.altName != '\0') << text;
        EXPECT_TRUE(Contains(text, c.altName)) << text;
    }
}

TEST_F(KeyGeneratorTest, JapaneseOrganisationIsAUtf8String)
{
    subject_.organization = "日本語組織";
    WriteAll();
    EXPECT_TRUE(Contains(CertificateText(), "O=" + platform::Cp932ToUtf8(subject_.organization)));
    EXPECT_TRUE(Contains(CertificateText("multiline,show_type"), "organizationName          = UTF8STRING:"));
}

TEST_F(KeyGeneratorTest, EmptyFieldsAreLeftOutOfTheSubject)
{
    WriteAll();
    const auto run = RunOpenssl({"x509", "-in", certificateFile_, "-noout", "-subject", "-issuer"});
    EXPECT_EQ(run.out, "subject=C = JP, CN = www.example.jp\nissuer=C = JP, CN = www.example.jp\n");
}

TEST_F(KeyGeneratorTest, SerialNumbersAreRandomPositiveAndTwentyOctets)
{
    std::vector<std::string> serials;
    for (int i = 0; i < 2; ++i) {
        WriteAll();
        serials.push_back(RunOpenssl({"x509", "-in", certificateFile_, "-noout", "-serial"}).out);
        // "serial=" and 40 hex digits, the first below 8: the sign bit is clear.
        ASSERT_EQ(serials.back().size(), 7u + 40u + 1u) << serials.back();
        EXPECT_LT(std::stoi(serials.back().substr(7, 1), nullptr, 16), 8) << serials.back();
    }
    EXPECT_NE(serials[0], serials[1]);
}

TEST_F(KeyGeneratorTest, KeyOpensOnlyWithItsPassPhrase)
{
    WriteAll();
    const struct {
        const char* description;
        std::string passPhrase;
        int exitCode;
    } cases[] = {
        {"the pass phrase, as the server passes it on", kPassPhrase, 0},
        {"the pass phrase in UTF-8", platform::Cp932ToUtf8(kPassPhrase), 1},
        {"another one", "wrong", 1},
        {"none", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto run = RunOpenssl({"rsa", "-in", keyFile_, "-passin", "pass:" + c.passPhrase, "-check", "-noout"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(Contains(run.out, "RSA key ok"), c.exitCode == 0) << run.out;
    }
}

TEST_F(KeyGeneratorTest, KeyIsPkcs8UnderAes256CbcReadableByTheOwnerOnly)
{
    WriteAll();
    EXPECT_EQ(GetFile(keyFile_).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    EXPECT_TRUE(Contains(RunOpenssl({"asn1parse", "-in", keyFile_}).out, ":aes-256-cbc"));
    struct stat status {};
    ASSERT_EQ(::stat(keyFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(KeyGeneratorTest, RequestVerifiesAndAsksForTheAltName)
{
    WriteAll();
    const auto run = RunOpenssl({"req", "-in", requestFile_, "-verify", "-text", "-noout"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err + run.out, "verify OK")) << run.err;
    EXPECT_TRUE(Contains(run.out, "sha256WithRSAEncryption")) << run.out;
    EXPECT_TRUE(Contains(run.out, "DNS:www.example.jp")) << run.out;
}

TEST_F(KeyGeneratorTest, ValidityCountsFromNow)
{
    const struct {
        const char* description;
        std::int64_t startDays;
        std::int64_t endDays;
    } cases[] = {
        {"from today for ten years", 0, 3650},
        {"not valid for ten days yet", 10, 20},
        {"an end before the start, as given", 5, 1},
        {"an end beyond 32-bit seconds", 0, 30000},
        {"a start in the past", -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CKeyGenerator generator;
        subject_.notBeforeSeconds = c.startDays * kDay;
        subject_.notAfterSeconds = c.endDays * kDay;
        ASSERT_EQ(generator.GenerateKey(), 0);
        ASSERT_EQ(generator.WriteSelfSignedCertificate(subject_, certificateFile_), 0) << generator.GetError();
        ASSERT_EQ(generator.Commit(), 0);
        const Validity validity = ReadValidity(certificateFile_);
        EXPECT_EQ(validity.startDays, c.startDays);
        EXPECT_EQ(validity.endDays, c.endDays);
    }
}

TEST_F(KeyGeneratorTest, FailingLibraryStepIsNamedAndLeavesNoFile)
{
    const struct {
        const char* description;
        void (*spoil)(CKeyGenerator::Subject&);
        const char* step;
    } cases[] = {
        {"a country PrintableString cannot hold", [](CKeyGenerator::Subject& s) { s.country = "日"; },
         "X509_NAME_add_entry_by_NID C: "},
        {"an e-mail address outside ASCII", [](CKeyGenerator::Subject& s) { s.email = "鍵@example.jp"; },
         "X509_NAME_add_entry_by_NID emailAddress: "},
        {"an end past the year 9999", [](CKeyGenerator::Subject& s) { s.notAfterSeconds = 3000000 * kDay; },
         "X509_time_adj_ex notAfter: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CKeyGenerator generator;
        CKeyGenerator::Subject subject = subject_;
        c.spoil(subject);
        ASSERT_EQ(generator.GenerateKey(), 0);
        ASSERT_EQ(generator.WritePrivateKey(keyFile_), 0);
        EXPECT_EQ(generator.WriteSelfSignedCertificate(subject, certificateFile_), -1);
        EXPECT_EQ(generator.GetError().rfind(c.step, 0), 0u) << generator.GetError();
        EXPECT_EQ(generator.Commit(), 0);
        EXPECT_EQ(Written(), std::vector<std::string>{});
    }
}

TEST_F(KeyGeneratorTest, UnwritableTargetLeavesNoneOfTheFiles)
{
    // Root may write anywhere, but not into a folder that is a regular file.
    testsupport::TempFolder elsewhere;
    PutFile(elsewhere.Path() + "plain", "x");
    const std::string blocked = elsewhere.Path() + "plain/SSLKey/file.pem";
    const struct {
        const char* description;
        int blockedStep;  // 0 key, 1 request, 2 certificate
    } cases[] = {{"the key", 0}, {"the request", 1}, {"the certificate", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CKeyGenerator generator;
        generator.SetPassPhrase(kPassPhrase);
        ASSERT_EQ(generator.GenerateKey(), 0);
        int result = generator.WritePrivateKey(c.blockedStep == 0 ? blocked : keyFile_);
        if (result == 0)
            result = generator.WriteRequest(subject_, c.blockedStep == 1 ? blocked : requestFile_);
        if (result == 0)
            result = generator.WriteSelfSignedCertificate(subject_, c.blockedStep == 2 ? blocked : certificateFile_);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(generator.GetError(), "cannot create " + blocked + ": Not a directory");
        EXPECT_EQ(generator.GetFailedFile(), blocked);
        EXPECT_EQ(Written(), std::vector<std::string>{});
    }
}

TEST_F(KeyGeneratorTest, FolderInTheCertificatesPlaceKeepsTheOldFiles)
{
    PutFile(keyFile_, "old key");
    ASSERT_EQ(::mkdir(certificateFile_.c_str(), 0755), 0);
    generator_.SetPassPhrase(kPassPhrase);
    ASSERT_EQ(generator_.GenerateKey(), 0);
    ASSERT_EQ(generator_.WritePrivateKey(keyFile_), 0);
    ASSERT_EQ(generator_.WriteSelfSignedCertificate(subject_, certificateFile_), 0);
    EXPECT_EQ(generator_.Commit(), -1);
    EXPECT_EQ(generator_.GetError(), "cannot replace " + certificateFile_ + ": Is a directory");
    EXPECT_EQ(generator_.GetFailedFile(), certificateFile_);
    EXPECT_EQ(GetFile(keyFile_), "old key");
    EXPECT_EQ(Written(), (std::vector<std::string>{"Tarnwick.crt", "Tarnwick.pem"}));
}

// The permission bits of the file, -1 when there is none.
int ModeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

TEST_F(KeyGeneratorTest, CommitKeepsEachReplacedFileAsAnOwnerOnlyCopy)
{
    const struct {
        const char* description;
        std::vector<const char*> before;  // names in the folder, each holding "old <name>"
        std::vector<std::string> after;
    } cases[] = {
        {"nothing there", {}, {"CSR.pem", "Tarnwick.crt", "Tarnwick.pem"}},
        {"the key", {"Tarnwick.pem"}, {"CSR.pem", "Tarnwick.crt", "Tarnwick.pem", "Tarnwick.pem.bak"}},
        {"all three",
         {"CSR.pem", "Tarnwick.crt", "Tarnwick.pem"},
         {"CSR.pem", "CSR.pem.bak", "Tarnwick.crt", "Tarnwick.crt.bak", "Tarnwick.pem", "Tarnwick.pem.bak"}},
        {"the certificate and an older copy of it",
         {"Tarnwick.crt", "Tarnwick.crt.bak"},
         {"CSR.pem", "Tarnwick.crt", "Tarnwick.crt.bak", "Tarnwick.pem"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        testsupport::TempFolder folder;
        for (const char* name : c.before) {
            PutFile(folder.Path() + name, std::string("old ") + name);
            // Anyone could read the old certificate and its older copy.
            ASSERT_EQ(::chmod((folder.Path() + name).c_str(), 0644), 0);
        }
        CKeyGenerator generator;
        generator.SetPassPhrase(kPassPhrase);
        ASSERT_EQ(generator.GenerateKey(), 0);
        ASSERT_EQ(generator.WritePrivateKey(folder.Path() + "Tarnwick.pem"), 0);
        ASSERT_EQ(generator.WriteRequest(subject_, folder.Path() + "CSR.pem"), 0);
        ASSERT_EQ(generator.WriteSelfSignedCertificate(subject_, folder.Path() + "Tarnwick.crt"), 0);
        ASSERT_EQ(generator.Commit(), 0) << generator.GetError();
        EXPECT_EQ(folder.Entries(), c.after);
        for (const char* name : c.before) {
            const std::string path = folder.Path() + name;
            if (Contains(name, ".bak"))
                continue;
            EXPECT_NE(GetFile(path), std::string("old ") + name) << name;
            EXPECT_EQ(GetFile(path + ".bak"), std::string("old ") + name) << name;
            EXPECT_EQ(ModeOf(path + ".bak"), 0600) << name;
        }
    }
}

TEST_F(KeyGeneratorTest, CopyThatCannotBeKeptKeepsTheOldFiles)
{
    PutFile(keyFile_, "old key");
    PutFile(certificateFile_, "old certificate");
    const std::string copy = certificateFile_ + ".bak";
    ASSERT_EQ(::mkdir(copy.c_str(), 0755), 0);
    generator_.SetPassPhrase(kPassPhrase);
    ASSERT_EQ(generator_.GenerateKey(), 0);
    ASSERT_EQ(generator_.WritePrivateKey(keyFile_), 0);
    ASSERT_EQ(generator_.WriteSelfSignedCertificate(subject_, certificateFile_), 0);
    EXPECT_EQ(generator_.Commit(), -1);
    EXPECT_EQ(generator_.GetError(), "cannot replace " + copy + ": Is a directory");
    EXPECT_EQ(generator_.GetFailedFile(), certificateFile_);
    EXPECT_EQ(GetFile(keyFile_), "old key");
    EXPECT_EQ(GetFile(certificateFile_), "old certificate");
    // The key's copy went first and stays: the old key once more.
    EXPECT_EQ(GetFile(keyFile_ + ".bak"), "old key");
    EXPECT_EQ(Written(),
              (std::vector<std::string>{"Tarnwick.crt", "Tarnwick.crt.bak", "Tarnwick.pem", "Tarnwick.pem.bak"}));
}

TEST_F(KeyGeneratorTest, ExistingFilesNamesTheFilesThereOnceInOrder)
{
    PutFile(certificateFile_, "x");
    PutFile(keyFile_, "x");
    ASSERT_EQ(::mkdir(requestFile_.c_str(), 0755), 0);
    EXPECT_EQ(ExistingFiles({folder_.Path() + "none.pem", certificateFile_, requestFile_, keyFile_, certificateFile_}),
              (std::vector<std::string>{certificateFile_, keyFile_}));
    EXPECT_EQ(ExistingFiles({}), std::vector<std::string>{});
}

TEST_F(KeyGeneratorTest, GeneratorGoneBeforeCommitLeavesNothing)
{
    {
        CKeyGenerator generator;
        ASSERT_EQ(generator.GenerateKey(), 0);
        ASSERT_EQ(generator.WriteSelfSignedCertificate(subject_, certificateFile_), 0);
    }
    EXPECT_EQ(Written(), std::vector<std::string>{});
}

TEST_F(KeyGeneratorTest, MissingFoldersAreCreatedUnderTheirCp932Names)
{
    const std::string nested = folder_.Path() + "鍵/a/";
    ASSERT_EQ(generator_.GenerateKey(), 0);
    ASSERT_EQ(generator_.WriteSelfSignedCertificate(subject_, nested + "Tarnwick.crt"), 0) << generator_.GetError();
    ASSERT_EQ(generator_.Commit(), 0);
    EXPECT_FALSE(GetFile(platform::Cp932ToUtf8(nested) + "Tarnwick.crt").empty());
}

TEST_F(KeyGeneratorTest, NothingIsWrittenWithoutAKey)
{
    EXPECT_EQ(generator_.WritePrivateKey(keyFile_), -1);
    EXPECT_EQ(generator_.WriteRequest(subject_, requestFile_), -1);
    EXPECT_EQ(generator_.WriteSelfSignedCertificate(subject_, certificateFile_), -1);
    EXPECT_EQ(generator_.GetError(), "no key has been generated");
}

TEST_F(KeyGeneratorTest, PassPhraseCallbackCopiesOnlyWhatFits)
{
    const struct {
        const char* description;
        int size;
        int result;
    } cases[] = {
        {"room to spare", 10, 3}, {"just room for the zero", 4, 3}, {"no room for the zero", 3, 0}, {"none", 0, 0}};
    generator_.SetPassPhrase("abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        char buffer[16] = "untouched";
        EXPECT_EQ(CKeyGenerator::PassPhraseCallback(buffer, c.size, 1, &generator_), c.result);
        EXPECT_STREQ(buffer, c.result ? "abc" : "untouched");
    }
}

}  // namespace
