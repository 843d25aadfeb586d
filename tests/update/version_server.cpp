/*
 * Makes a short-lived certificate authority and a server certificate with openssl, starts a Python
 * server that uses them, and builds URLs to the three ports the server reports. The constructor
 * does all the setup in order, because the server needs the certificate files and the URL methods
 * need the ports. A step that fails leaves its reason in failure_ and the ports at 0, so a caller
 * has to check failure() before it uses a URL. The destructor ends the server process.
 */
#include "version_server.h"

#include <QFile>
#include <QStringList>

#include "support/wine.h"

namespace quillow::test {

namespace {

// Runs openssl with `arguments` in `dir`; empty on success, else its output.
QString openssl(const QString& dir, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is false both when openssl cannot be started and when it runs past 60
    // seconds. A crash and a non-zero exit code are separate cases, so each has its own test.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2 %3")
            .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                 QString::fromUtf8(process.readAll()));
    return {};
}

QString make_certificates(const QString& dir)
{
    const QString ec = QStringLiteral("ec");
    const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
    QFile extensions(dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write server.ext");
    extensions.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                     "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before the last step reads it through -extfile.
    extensions.close();

    const QList<QStringList> steps = {
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), ec,
         QStringLiteral("-pkeyopt"), curve, QStringLiteral("-nodes"), QStringLiteral("-keyout"),
         QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Quillow Test Authority"),
         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
         QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        {QStringLiteral("req"), QStringLiteral("-newkey"), ec, QStringLiteral("-pkeyopt"), curve,
         QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
         QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
         QStringLiteral("/CN=127.0.0.1")},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
         QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
         QStringLiteral("server.pem")},
    };
    // Stops at the first failure, since a later step would lack its input files.
    for (const auto& step : steps) {
        if (auto error = openssl(dir, step); !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace

VersionServer::VersionServer()
{
    if (running_under_wine()) {
        failure_ =
            QStringLiteral("under wine: the test server is a Linux program (python3, with certificates made "
                           "by openssl), which a Windows program cannot start");
        return;
    }
    if (!dir_.isValid()) {
        failure_ = QStringLiteral("no temporary folder");
        return;
    }
    failure_ = make_certificates(dir_.path());
    if (!failure_.isEmpty())
        return;
    // Read only now, because ca.pem exists only after make_certificates() has succeeded.
    authority_ = QSslCertificate::fromPath(dir_.filePath(QStringLiteral("ca.pem")));

    // The server's error output goes straight to the test's own, so the pipe read below carries
    // standard output alone and a Python traceback is not taken for the port line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("python3"),
                   {QStringLiteral(QUILLOW_VERSION_SERVER_SCRIPT), QStringLiteral("--cert"),
                    dir_.filePath(QStringLiteral("server.pem")), QStringLiteral("--key"),
                    dir_.filePath(QStringLiteral("server.key"))});
    // One read may bring part of a line, so this waits until a whole line is there. It gives up
    // when the server exits or stays silent for 30 seconds.
    while (!process_.canReadLine() && process_.waitForReadyRead(30000)) {
    }
    const auto ports = QString::fromUtf8(process_.readLine()).split(QLatin1Char(' '));
    // The line holds three numbers in the order https, http, mute, such as "5001 5002 5003". With
    // no output, splitting the empty text gives one empty part, which ends up here too.
    if (ports.size() != 3) {
        failure_ = QStringLiteral("the test server did not start: %1").arg(process_.errorString());
        return;
    }
    https_port_ = ports[0].trimmed().toInt();
    http_port_ = ports[1].trimmed().toInt();
    mute_port_ = ports[2].trimmed().toInt();
}

VersionServer::~VersionServer()
{
    if (process_.state() != QProcess::NotRunning) {
        // Waiting after the kill lets the process end before the members, among them the temporary
        // folder with its key files, are destroyed.
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// Both texts are percent-encoded so that a "&", "=" or "#" in them cannot end or split a query
// field: {"a":1} travels as %7B%22a%22%3A1%7D.
QUrl VersionServer::document(const QString& body, int status, const QString& content_type,
                             double delay_s) const
{
    // Concatenated, not arg()ed: the encoded text is full of "%".
    return https(QStringLiteral("/doc?body=") + QString::fromLatin1(QUrl::toPercentEncoding(body)) +
                 QStringLiteral("&status=") + QString::number(status) + QStringLiteral("&type=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(content_type)) + QStringLiteral("&delay=") +
                 QString::number(delay_s));
}

QUrl VersionServer::https(const QString& path_and_query) const
{
    // arg() fills in the port before the path is appended, so a "%" sequence in the path is not
    // taken for a place marker.
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(https_port_) + path_and_query);
}

QUrl VersionServer::http(const QString& path_and_query) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(http_port_) + path_and_query);
}

QUrl VersionServer::mute_port() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(mute_port_));
}

} // namespace quillow::test
