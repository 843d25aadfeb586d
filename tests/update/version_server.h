#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include "update/update_check.h"

namespace quillow::test {

// A real web server on 127.0.0.1 for the update check's tests (a Python
// process, see version_server.py). Its certificate comes from a test
// authority made here with openssl; only endpoints from this class trust it.
class VersionServer {
public:
    VersionServer();
    ~VersionServer();
    VersionServer(const VersionServer&) = delete;
    VersionServer& operator=(const VersionServer&) = delete;

    // Empty when the server is running, else why it is not.
    QString failure() const { return failure_; }

    QList<QSslCertificate> test_authority() const { return authority_; }
    // The test authority's certificate as a PEM file.
    QString test_authority_file() const { return dir_.filePath(QStringLiteral("ca.pem")); }

    // https://127.0.0.1:PORT/doc answering `body` with `status`.
    QUrl document(const QString& body, int status = 200,
                  const QString& content_type = QStringLiteral("application/json"), double delay_s = 0) const;
    QUrl https(const QString& path_and_query) const;
    QUrl http(const QString& path_and_query) const;
    // https:// to a port that accepts and never answers, not even the handshake.
    QUrl mute_port() const;

    // The endpoint trusting only the test authority.
    update::Endpoint trusting(const QUrl& url) const
    {
        return {url.toString(QUrl::FullyEncoded), authority_};
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString failure_;
    QList<QSslCertificate> authority_;
    int https_port_ = 0;
    int http_port_ = 0;
    int mute_port_ = 0;
};

} // namespace quillow::test
