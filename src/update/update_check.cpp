#include "update/update_check.h"

#include <atomic>
#include <chrono>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>

#include "config/build_info.h"

namespace quillow::update {

namespace {

// Bytes the reply may hold before it stops reading: just past the cap, so an
// oversized body shows itself without being read any further.
constexpr qint64 READ_BUFFER_BYTES = static_cast<qint64>(MAX_DOCUMENT_BYTES) + 1;

std::atomic<bool> given_up{false};

std::optional<Endpoint>& endpoint_in_place()
{
    static std::optional<Endpoint> endpoint;
    return endpoint;
}

} // namespace

void set_update_endpoint(std::optional<Endpoint> endpoint)
{
    endpoint_in_place() = std::move(endpoint);
}

Endpoint update_endpoint()
{
    if (const std::optional<Endpoint>& endpoint = endpoint_in_place())
        return *endpoint;
    return {QString::fromUtf8(GITHUB_VERSION_URL), {}};
}

bool update_check_left_running()
{
    return UpdateCheck::any_given_up();
}

UpdateCheck::UpdateCheck(Endpoint endpoint, QString app_version, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)), app_version_(std::move(app_version))
{
}

UpdateCheck::~UpdateCheck()
{
    // Abandoned: nothing may be reported from here on.
    if (!done_)
        given_up = true;
    done_ = true;
    if (QNetworkReply* reply = reply_.data()) {
        reply->disconnect(this);
        reply->abort();
    }
}

bool UpdateCheck::any_given_up()
{
    return given_up;
}

void UpdateCheck::_perform_update_check()
{
    if (!is_configured(endpoint_.version_url.toStdString())) {
        QTimer::singleShot(0, this, [this] { finish(configuration_needed()); });
        return;
    }

    const QUrl url(endpoint_.version_url, QUrl::StrictMode);
    // The certificate check is what makes the answer trustworthy; plain
    // http would have none.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        QTimer::singleShot(0, this, [this] { finish(update_error()); });
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    request.setTransferTimeout(std::chrono::milliseconds(endpoint_.timeout_ms));
#else
    request.setTransferTimeout(endpoint_.timeout_ms);
#endif
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quillow/%1").arg(app_version_));

    auto tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!endpoint_.ca_certificates.isEmpty())
        tls.setCaCertificates(endpoint_.ca_certificates);
    request.setSslConfiguration(tls);

    // A manager of its own: checks share nothing, not even pooled
    // connections made under another trust setting.
    network_ = new QNetworkAccessManager(this);
    reply_ = network_->get(request);
    reply_->setReadBufferSize(READ_BUFFER_BYTES);
    connect(reply_, &QNetworkReply::readyRead, this, &UpdateCheck::on_ready_read);
    connect(reply_, &QNetworkReply::finished, this, &UpdateCheck::on_reply_finished);
}

void UpdateCheck::on_ready_read()
{
    const auto declared = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (reply_->bytesAvailable() > static_cast<qint64>(MAX_DOCUMENT_BYTES) ||
        (declared.isValid() && declared.toLongLong() > static_cast<qint64>(MAX_DOCUMENT_BYTES))) {
        oversized_ = true;
        reply_->abort();
    }
}

void UpdateCheck::on_reply_finished()
{
    QNetworkReply* reply = reply_;
    reply->deleteLater();
    if (oversized_ || reply->error() != QNetworkReply::NoError) {
        given_up = true;
        // 4xx and 5xx also arrive here as errors; the document decides
        // nothing then.
        finish(update_error());
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    finish(evaluate_response(status,
                             std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                             app_version_.toStdString()));
}

void UpdateCheck::finish(const CheckResult& result)
{
    if (done_)
        return;
    done_ = true;
    emit finished(result);
}

} // namespace quillow::update
