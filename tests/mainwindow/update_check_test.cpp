// The update check against a TLS server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include "mainwindow/update/checkupdates.h"
#include "mainwindow/window_fixture.h"

namespace {

// Answers every request with one canned HTTP response; keeps the request lines.
class tlsServer : public QTcpServer {
public:
    // Keeps the certificate and key that every accepted connection presents.
    tlsServer(const QSslCertificate& cert, const QSslKey& key) : certificate(cert), privateKey(key) {}
    // Sent verbatim to every request. The tests set it before each check.
    QByteArray response;
    // Holds the first line of each request, in the order the requests arrived.
    QStringList requestLines;

protected:
    void incomingConnection(qintptr handle) override
    {
        // The socket is parented to the server, so destroying the server deletes any socket still
        // open.
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(handle);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(privateKey);
        // A heap buffer per connection collects partial reads. The disconnected handler frees it.
        auto* buffer = new QByteArray();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer]() {
            buffer->append(socket->readAll());
            // The handler waits for the header terminator. Any request body is ignored, and only
            // the request line is recorded.
            if (!buffer->contains("\r\n\r\n"))
                return;
            requestLines.append(QString::fromLatin1(buffer->left(buffer->indexOf("\r\n"))));
            socket->write(response);
            // The connection closes after one response, matching the "Connection: close" header.
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, [socket, buffer]() {
            delete buffer;
            socket->deleteLater();
        });
        // Starts the TLS handshake. readyRead then delivers decrypted data.
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate;
    QSslKey privateKey;
};

QByteArray okResponse(const QByteArray& body)
{
    // Content-Length is computed from the body, so the client reads exactly the body.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Records what the result dialog showed, filled in by the show hook.
struct seenDialog_t {
    bool shown = false;
    bool newVersionRow = false;
    bool noUpdatesRow = false;
    bool notes = false;
    QString notesText;
};

} // namespace

class UpdateCheckTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        const QString certPath = dir.filePath("cert.pem");
        const QString keyPath = dir.filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", keyPath, "-out", certPath, "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        ASSERT_TRUE(openssl.waitForFinished(20000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        QFile c(certPath), k(keyPath);
        ASSERT_TRUE(c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly));
        certificate = QSslCertificate(c.readAll());
        // The key is read as EC, to match -newkey ec above.
        QSslKey key(k.readAll(), QSsl::Ec);
        ASSERT_FALSE(certificate.isNull());
        ASSERT_FALSE(key.isNull());
        server = std::make_unique<tlsServer>(certificate, key);
        // Port 0 lets the system pick a free port, and the server URL is built from the port
        // actually chosen.
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        options->misc.updateServer = QString("https://127.0.0.1:%1").arg(server->serverPort());
        // A fixed OS name makes the sys query parameter predictable; it is checked percent-encoded
        // below.
        options->osName = "Debian GNU/Linux 12 (bookworm)";
        w = makeWindow();
        // The checker must trust the generated certificate. InvalidRepliesAndNetworkFailures shows
        // that a checker without it fails.
        w->updateChecker->addTrustedCertificatesForTests({certificate});
        // Counts each finished check; check() waits on this counter.
        QObject::connect(w->updateChecker, &checkUpdates::replyHandled, [this]() { ++handled; });
        // The hook replaces the showing of the dialog: it records which rows are visible, unticks
        // automatic checking and closes the dialog, so no test blocks.
        checkUpdatesDialog::setShowHookForTests([this](checkUpdatesDialog& d) {
            seen.shown = true;
            seen.newVersionRow = !d.newVersionLabel->isHidden();
            seen.noUpdatesRow = !d.noUpdatesLabel->isHidden();
            seen.notes = !d.notesLabel->isHidden();
            seen.notesText = d.notesLabel->text();
            d.autoCheckBox->setChecked(false);
            d.close();
        });
    }
    void TearDown() override
    {
        // The hook is cleared so that later tests show real dialogs. The server is destroyed
        // before the base teardown.
        checkUpdatesDialog::setShowHookForTests({});
        server.reset();
        MainWindowTest::TearDown();
    }
    // One check; true when its reply was handled.
    bool check(bool manual)
    {
        // Clears what earlier checks recorded, so each check is judged alone.
        seen = seenDialog_t();
        boxes.clear();
        const int before = handled;
        w->updateChecker->doCheck(manual);
        // Waits up to 15 seconds for handled to pass its count from before this check.
        return waitFor([&]() { return handled > before; }, 15000);
    }

    QTemporaryDir dir;
    QSslCertificate certificate;
    std::unique_ptr<tlsServer> server;
    mainWindow* w = nullptr;
    int handled = 0;
    seenDialog_t seen;
};

TEST_F(UpdateCheckTest, RequestAndVersionOutcomes)
{
    // Reply fields are separated by '#': a first field, a version, a date and notes. The request
    // below reports the running version as 3.16.2.
    struct row_t {
        const char* body;
        bool manual;
        bool dialog;
        bool newRow;
        bool notes;
    } rows[] = {
        {"x#3.16.2#6.2024#same notes#", false, false, false, false},
        {"x#3.16.2#6.2024#same notes#", true, true, false, false},
        {"x#3.17#7.2024#better <a href=\"https://x\">here</a>#", false, true, true, true},
        {"x#3.17#7.2024#better <img src=x>#", true, true, true, true},
        {"x#3.16#5.2024#older notes text#", false, false, false, false},
        {"x#3.16#5.2024#older notes text##", true, true, true, true},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::string(r.body) + (r.manual ? " manual" : " automatic"));
        server->response = okResponse(r.body);
        ASSERT_TRUE(check(r.manual));
        EXPECT_EQ(seen.shown, r.dialog);
        EXPECT_EQ(seen.newVersionRow, r.newRow);
        // The no-updates row is expected exactly when the dialog is shown without the new-version
        // row.
        EXPECT_EQ(seen.noUpdatesRow, r.dialog && !r.newRow);
        EXPECT_EQ(seen.notes, r.notes);
        EXPECT_TRUE(boxes.empty());
        if (r.notes) {
            // Shown notes must have link and image tags removed.
            EXPECT_FALSE(seen.notesText.contains("<a ") || seen.notesText.contains("<img"));
        }
    }
    // Six checks reach the server as six requests.
    ASSERT_EQ(server->requestLines.size(), 6);
    // The query carries an empty email, the running version and the percent-encoded OS name.
    EXPECT_EQ(server->requestLines[0],
              "GET /vercheck/index3.php?email=&ver=3.16.2&sys=Debian%20GNU%2FLinux%2012%20%28bookworm%29 HTTP/1.1");
    // Both versions are logged in numeric form: 3.17 as 31700 and 3.16.2 as 31602.
    EXPECT_GE(logIndex("VERSION      = 31700\n"), 0);
    EXPECT_GE(logIndex("THIS_VERSION = 31602\n"), 0);
    // Closing the dialog stored its check box.
    EXPECT_FALSE(options->misc.autoCheckUpdates);
}

TEST_F(UpdateCheckTest, InvalidRepliesAndNetworkFailures)
{
    const QString unable = "Unable to check for updates.";
    const QString network = "Cannot check for updates due to network connection or server problem.";
    struct row_t {
        const char* name;
        QByteArray response;
        QString manualText;
    } rows[] = {
        {"short", okResponse("x#3.17#a#b#"), unable},
        {"four parts", okResponse("xxxxxxxx#3.17#7.2024#notes"), unable},
        {"seven parts", okResponse("x#3.17#7.2024#notes#n#a#b"), unable},
        {"bad version", okResponse("x#3.17.1.2#7.2024#notes#"), unable},
        {"too long text", okResponse("x#3.17#7.2024#" + QByteArray(4100, 'n') + "#"), unable},
        {"too many bytes", okResponse("x#3.17#7.2024#" + QByteArray(17000, 'n') + "#"), unable},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: https://example.org/\r\nContent-Length: 0\r\n\r\n", network},
    };
    // Each malformed reply stays silent when automatic and shows the "unable" box when manual. The
    // redirect is not followed and counts as a network failure.
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        server->response = r.response;
        for (bool manual : {false, true}) {
            ASSERT_TRUE(check(manual));
            EXPECT_FALSE(seen.shown);
            if (manual) {
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].text, r.manualText);
            } else {
                EXPECT_TRUE(boxes.empty());
            }
        }
    }
    // An untrusted certificate.
    server->response = okResponse("x#3.17#7.2024#notes here#");
    // A fresh checker without the test certificate rejects the server, and it must be reconnected
    // to replyHandled so that check() can see it finish.
    w->updateChecker->deleteLater();
    w->updateChecker = new checkUpdates(w);
    QObject::connect(w->updateChecker, &checkUpdates::replyHandled, [this]() { ++handled; });
    ASSERT_TRUE(check(true));
    EXPECT_FALSE(seen.shown);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, network);
    // A refused connection.
    w->updateChecker->addTrustedCertificatesForTests({certificate});
    const quint16 port = server->serverPort();
    // The closed port is reused in the URL, so nothing is listening there.
    server->close();
    options->misc.updateServer = QString("https://127.0.0.1:%1").arg(port);
    ASSERT_TRUE(check(true));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, network);
}

TEST_F(UpdateCheckTest, NoServerNoRequest)
{
    server->response = okResponse("x#3.17#7.2024#notes here#");
    // An empty address, a plain http URL and a non-URL all count as no server. Automatic checks
    // stay silent, manual checks show an Information box, and no request ever reaches the server.
    for (const QString& address : {QString(), QString("http://127.0.0.1:%1").arg(server->serverPort()),
                                   QString("not a url")}) {
        SCOPED_TRACE(address.toStdString());
        options->misc.updateServer = address;
        ASSERT_TRUE(check(false));
        EXPECT_TRUE(boxes.empty());
        ASSERT_TRUE(check(true));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, styledMessageBox::Information);
        EXPECT_EQ(boxes[0].text, "No update server is set (\"Misc/UpdateServer\" in settings.cfg).");
    }
    EXPECT_TRUE(server->requestLines.isEmpty());
}

TEST_F(UpdateCheckTest, NewsShownOnce)
{
    // The fifth field is news. %HASH% becomes '#', the box shows the news HTML-escaped, and
    // lastShownNews stores it raw. Because it is stored, the same news is not shown on the second
    // check.
    server->response = okResponse("x#3.16.2#6.2024#notes#Big %HASH%1 <b>news</b>#");
    ASSERT_TRUE(check(false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Big #1 &lt;b&gt;news&lt;/b&gt;");
    EXPECT_EQ(options->misc.lastShownNews, "Big #1 <b>news</b>");
    ASSERT_TRUE(check(false));
    EXPECT_TRUE(boxes.empty());
}

TEST(UpdateVersions, VersionNumbers)
{
    // Worked cases: 3.16.2 gives 3×10000 + 16×100 + 2. A missing third part counts as 0, so 3.17
    // gives 31700. A non-numeric part counts as 0, so 3.x.1 gives 30001. One part or four parts
    // give 0.
    EXPECT_EQ(versionToNumber("3.16.2"), 31602);
    EXPECT_EQ(versionToNumber("3.17"), 31700);
    EXPECT_EQ(versionToNumber("3.x.1"), 30001);
    EXPECT_EQ(versionToNumber("3"), 0);
    EXPECT_EQ(versionToNumber("1.2.3.4"), 0);
}

// The result dialog as the user sees it, for a newer and for the same version.
TEST_F(UpdateCheckTest, DialogXvfb)
{
    // Saves a screenshot of each case to the temp directory. The no-updates row is visible only
    // for 3.16.2, the running version.
    for (const char* version : {"3.17", "3.16.2"}) {
        checkUpdatesDialog d(w, w->updateChecker);
        d.setInfo(version, "7.2024", "Faster merging; <b>new</b> presets.");
        d.show();
        QCoreApplication::processEvents();
        const QString path = QDir::temp().filePath(QString("brivalo-update-%1.png").arg(version));
        EXPECT_TRUE(d.grab().save(path));
        EXPECT_EQ(d.noUpdatesLabel->isVisible(), QString(version) == "3.16.2");
        d.close();
    }
}
