#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>

#include "update/version_rules.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace quillow::update {

// Time without progress after which a check gives up.
inline constexpr int CHECK_TIMEOUT_MS = 5000;

// Where a check asks, and whom it trusts.
struct Endpoint {
    QString version_url;
    // Empty: the system's certificate authorities.
    QList<QSslCertificate> ca_certificates;
    // Tests that must tell a prompt exit from a wait for the time-out
    // lengthen it, so that no machine is too slow to tell them apart.
    int timeout_ms = CHECK_TIMEOUT_MS;
};

// One update check: a GET of the version document over HTTPS, judged by
// evaluate_response(). Asynchronous on the calling thread's event loop, so
// it never blocks the UI and never keeps the process alive: destroying the
// object abandons the request and reports nothing.
//
// Redirects are followed but never from https to http; the server's
// certificate must verify; 5 s without progress (connecting or waiting for
// data) gives up; a body over MAX_DOCUMENT_BYTES is not read further.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    static constexpr int TIMEOUT_MS = CHECK_TIMEOUT_MS;

    UpdateCheck(Endpoint endpoint, QString app_version, QObject* parent = nullptr);
    ~UpdateCheck() override;

    // Starts the check and returns at once; finished() follows exactly once,
    // always from the event loop (never from inside this call).
    void _perform_update_check();

    // Whether any check in this process was given up (failed, timed out or
    // was destroyed unfinished) while its host name lookup may still be
    // running: Qt's teardown at exit waits for that lookup, for as long as the
    // system's resolver takes.
    static bool any_given_up();

signals:
    void finished(const quillow::update::CheckResult& result);

private:
    void on_ready_read();
    void on_reply_finished();
    void finish(const CheckResult& result);

    Endpoint endpoint_;
    QString app_version_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    bool oversized_ = false;
    bool done_ = false;
};

// Where the program's update checks ask: GITHUB_VERSION_URL with the
// system's certificate authorities, unless a test puts its own in place;
// none restores it.
void set_update_endpoint(std::optional<Endpoint> endpoint);
Endpoint update_endpoint();

// Whether an update check was given up (abandoned with its main window, or
// failed) while its host name lookup may still be running. The process
// should then end without Qt's teardown, which would wait for that lookup.
bool update_check_left_running();

} // namespace quillow::update
