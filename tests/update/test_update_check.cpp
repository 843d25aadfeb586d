/*
 * Runs real update checks against a local VersionServer and compares what each one reports with
 * the expected outcome and text. A test makes an Endpoint from the server's addresses, usually
 * through `trusting`, and passes it to `run_check` or `run_checks`, which turn an event loop until
 * the reports are in. The one server is started in `initTestCase` and shared by the tests, which
 * skip when it has a failure to tell. `UpdateCheck::any_given_up` is shared by all checks of the
 * process, so its unset state is tested before any check has failed.
 */
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include "support/wine.h"
#include "update/update_check.h"
#include "version_server.h"

using quillow::update::CheckResult;
using quillow::update::Endpoint;
using quillow::update::Outcome;
using quillow::update::UpdateCheck;

// Lets an Outcome be a column of a test's data table, which keeps its values as QVariant.
Q_DECLARE_METATYPE(Outcome)

namespace {

// The version each check takes as the running one. The expected message in
// `answer_of_the_server_data` spells out v1.0.0, and the rows are chosen around it, so they must
// change together.
constexpr const char* APP_VERSION = "1.0.0";
constexpr const char* PAGE = "https://example.org/quillow/releases/latest";

// The version goes in as raw JSON, so the caller brings the quotes: `"2"` in quotes makes a
// string, a bare 1.1 a number. Both values are filled in by one `arg` call, so a percent sign in
// the first can't be taken for a place mark.
QString document(const QString& latest_version_json)
{
    return QStringLiteral(R"({"latest_version": %1, "release_url": "%2"})")
        .arg(latest_version_json, QLatin1String(PAGE));
}

// Starts one check per endpoint at once and waits until every one has
// reported (or `limit_ms` passed); the results in the order of `endpoints`.
QList<std::optional<CheckResult>> run_checks(const QList<Endpoint>& endpoints, int limit_ms = 60000)
{
    // One empty slot per endpoint from the start, so that reports can come in any order and a
    // check that never reports leaves its slot empty for the caller's QVERIFY to catch.
    QList<std::optional<CheckResult>> results(endpoints.size());
    // Keeps the checks alive while the loop runs. The loop is declared later and so destroyed
    // first, which cuts the connections before the checks go: the lambda can't run on variables
    // that are gone.
    std::vector<std::unique_ptr<UpdateCheck>> checks;
    int pending = static_cast<int>(endpoints.size());
    QEventLoop loop;
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        checks.push_back(std::make_unique<UpdateCheck>(endpoints[i], QString::fromLatin1(APP_VERSION)));
        // Connected before the check starts so that no report is missed. The index is captured by
        // value because the counter moves on; the rest is shared by reference.
        QObject::connect(checks.back().get(), &UpdateCheck::finished, &loop,
                         [&, i](const CheckResult& result) {
                             // A failure here leaves only the lambda, so a second report neither
                             // overwrites the first nor lowers `pending` again.
                             QVERIFY2(!results[i], "a check reported twice");
                             results[i] = result;
                             if (--pending == 0)
                                 loop.quit();
                         });
        checks.back()->_perform_update_check();
    }
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    // A quit before exec has no effect, so with nothing left to wait for, as with an empty list,
    // entering the loop would cost the whole limit.
    if (pending > 0)
        loop.exec();
    return results;
}

std::optional<CheckResult> run_check(const Endpoint& endpoint)
{
    return run_checks({endpoint}).front();
}

} // namespace

// QtTest runs the slots in the order they are declared, with `initTestCase` before and
// `cleanupTestCase` after them. A slot ending in `_data` fills the table for the test of the same
// name.
class TestUpdateCheck : public QObject {
    Q_OBJECT
    std::unique_ptr<quillow::test::VersionServer> server;

private slots:
    void initTestCase()
    {
        // The object is kept even when it reports a failure: the data functions still build their
        // addresses from it, and the tests read the reason for skipping from it.
        server = std::make_unique<quillow::test::VersionServer>();
        if (!server->failure().isEmpty()) {
            // Under wine, the tests that need the server skip, each saying why.
            if (!quillow::test::running_under_wine())
                QFAIL(qPrintable(server->failure()));
            return;
        }

        // Before any check has failed: a good answer gives nothing up.
        const auto result = run_check(server->trusting(server->document(document(QStringLiteral(R"("2")")))));
        QVERIFY(result && result->outcome == Outcome::update_available);
        QVERIFY(!UpdateCheck::any_given_up());
    }
    void cleanupTestCase() { server.reset(); }

    void answer_of_the_server_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("message");

        const auto available = [](const char* shown) {
            return QStringLiteral(
                       "A new version (v%1) is available!\nWould you like to go to the download page?")
                .arg(QString::fromUtf8(shown));
        };
        const QString current = QStringLiteral("You are running the latest version (v1.0.0).");
        const QString error =
            QStringLiteral("Could not check for updates.\nPlease check your internet connection.");

        const struct {
            const char* name;
            const char* latest_version_json;
            Outcome outcome;
        } versions[] = {
            {"1.0", R"("1.0")", Outcome::up_to_date},
            {"1.0.0.0", R"("1.0.0.0")", Outcome::up_to_date},
            {"1.0.0.1", R"("1.0.0.1")", Outcome::update_available},
            {"1.1", R"("1.1")", Outcome::update_available},
            {"2", R"("2")", Outcome::update_available},
            {"0.9.9", R"("0.9.9")", Outcome::up_to_date},
            {"01.00.000", R"("01.00.000")", Outcome::up_to_date},
            {"1.-1", R"("1.-1")", Outcome::up_to_date},
            {"1. 1", R"("1. 1")", Outcome::update_available},
            {"1.1-beta", R"("1.1-beta")", Outcome::update_error},
            {"v1.1", R"("v1.1")", Outcome::update_error},
            {"1..1", R"("1..1")", Outcome::update_error},
            {"1.1.", R"("1.1.")", Outcome::update_error},
            {"empty", R"("")", Outcome::update_error},
            {"number 1.1", "1.1", Outcome::update_error},
        };
        // The name is both the row's label and the version in the "available" message, so in those
        // rows it must equal the published text, blank included: "1. 1" is shown as v1. 1. Rows
        // with other outcomes may use a free name such as "empty".
        for (const auto& v : versions) {
            QString message = v.outcome == Outcome::update_available ? available(v.name)
                              : v.outcome == Outcome::up_to_date     ? current
                                                                     : error;
            QTest::addRow("version %s", v.name)
                << server->document(document(QString::fromUtf8(v.latest_version_json))) << v.outcome
                << message;
        }

        // The body is a good document with a newer version, so only the status can turn the
        // outcome into an error.
        QTest::addRow("status 404") << server->document(document(QStringLiteral(R"("2")")), 404)
                                    << Outcome::update_error << error;
        QTest::addRow("status 500") << server->document(document(QStringLiteral(R"("2")")), 500)
                                    << Outcome::update_error << error;
        QTest::addRow("web page") << server->document(QStringLiteral("<html><body>Moved</body></html>"), 200,
                                                      QStringLiteral("text/html"))
                                  << Outcome::update_error << error;
        // Valid JSON with a good document inside; it fails only because the top level is not an
        // object.
        QTest::addRow("top-level array")
            << server->document(QLatin1Char('[') + document(QStringLiteral(R"("2")")) + QLatin1Char(']'))
            << Outcome::update_error << error;
        // The address is required even when there is nothing to download: equal versions alone
        // would have given "up to date".
        QTest::addRow("release_url missing, versions equal")
            << server->document(QStringLiteral(R"({"latest_version": "1.0.0"})")) << Outcome::update_error
            << error;
        QTest::addRow("unknown path")
            << server->https(QStringLiteral("/nothing-here")) << Outcome::update_error << error;
        // The target is percent-encoded as a whole so that its own query stays inside the `to`
        // value instead of being read as part of the redirect's address.
        QTest::addRow("redirect followed")
            << server->https(
                   QStringLiteral("/redirect?to=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(
                       server->document(document(QStringLiteral(R"("1.2")"))).toString(QUrl::FullyEncoded))))
            << Outcome::update_available << available("1.2");
        // Would be "Update Available" if the downgrade were followed.
        const QUrl plain_newer =
            server->http(QStringLiteral("/doc?body=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(document(QStringLiteral(R"("1.2")")))));
        QTest::addRow("redirect to http refused")
            << server->https(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(
                                                                   plain_newer.toString(QUrl::FullyEncoded))))
            << Outcome::update_error << error;
        // The same plain address without a redirect: the first request, too, must use https.
        QTest::addRow("plain http address refused") << plain_newer << Outcome::update_error << error;
        // The check has to end this by itself: without a report inside the limit of `run_checks`
        // the result stays empty and the test fails.
        QTest::addRow("endless body")
            << server->https(QStringLiteral("/endless")) << Outcome::update_error << error;
    }

    void answer_of_the_server()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QFETCH(QUrl, url);
        QFETCH(Outcome, outcome);
        QFETCH(QString, message);

        const auto result = run_check(server->trusting(url));
        QVERIFY(result);
        QCOMPARE(result->outcome, outcome);
        QCOMPARE(QString::fromStdString(result->message), message);
        // Only an available update is held to a page here. A missing address becomes an empty
        // text, so it shows as a failed comparison instead of an exception.
        if (outcome == Outcome::update_available)
            QCOMPARE(result->release_url.value_or(""), std::string(PAGE));
    }

    // Both rows ask for a document with version 2, so a connection wrongly accepted would show as
    // an available update. The first leaves the test authority out of the endpoint; the second
    // trusts it but calls the server by another host name.
    void certificate_must_verify_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        const QUrl newer = server->document(document(QStringLiteral(R"("2")")));
        QTest::newRow("test authority not trusted") << Endpoint{newer.toString(QUrl::FullyEncoded), {}};
        QUrl other_name = newer;
        other_name.setHost(QStringLiteral("localhost"));
        QTest::newRow("name not in the certificate") << server->trusting(other_name);
    }

    void certificate_must_verify()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QFETCH(Endpoint, endpoint);
        const auto result = run_check(endpoint);
        QVERIFY(result);
        QCOMPARE(result->outcome, Outcome::update_error);
    }

    void silent_servers_are_given_up_after_the_timeout()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        // Both at once: a server that completes the handshake and never
        // answers, and one that accepts and never starts the handshake.
        QElapsedTimer clock;
        // The two waits overlap, so the time measured is that of the check that reports last, not
        // the sum of both.
        clock.start();
        const auto results = run_checks({server->trusting(server->https(QStringLiteral("/silent"))),
                                         server->trusting(server->mute_port())});
        const auto elapsed = clock.elapsed();
        for (const auto& result : results) {
            QVERIFY(result);
            QCOMPARE(result->outcome, Outcome::update_error);
        }
        // An error that came much sooner would have another cause, such as a refused connection.
        // The 500 ms allow for coarse timers; the upper bound is the limit in `run_checks`.
        QVERIFY2(elapsed >= UpdateCheck::TIMEOUT_MS - 500, qPrintable(QString::number(elapsed)));
    }

    void checks_at_once_each_report_their_own()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        // Three different outcomes, so a report delivered to the wrong check would land in the
        // wrong slot: 3 is newer than 1.0.0, an empty object is an error, and 0.1 is older.
        const auto results =
            run_checks({server->trusting(server->document(document(QStringLiteral(R"("3")")))),
                        server->trusting(server->document(QStringLiteral("{}"))),
                        server->trusting(server->document(document(QStringLiteral(R"("0.1")"))))});
        QVERIFY(results[0] && results[1] && results[2]);
        QCOMPARE(results[0]->outcome, Outcome::update_available);
        QCOMPARE(results[1]->outcome, Outcome::update_error);
        QCOMPARE(results[2]->outcome, Outcome::up_to_date);
    }

    void unconfigured_address_sends_no_request()
    {
        // A real listener on the address's own port, so that a request sent in spite of the
        // template name would arrive here and be seen.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const auto url = QStringLiteral("https://127.0.0.1:%1/YOUR_USERNAME/quillow/main/version.json")
                             .arg(listener.serverPort());

        UpdateCheck check({url, server->test_authority()}, QString::fromLatin1(APP_VERSION));
        std::optional<CheckResult> result;
        connect(&check, &UpdateCheck::finished, this, [&](const CheckResult& r) { result = r; });
        check._perform_update_check();
        // The report must come later through the event loop, so that a caller may finish its own
        // work after starting a check; QTRY_VERIFY then turns the loop until it arrives.
        QVERIFY2(!result, "reported from inside the call");
        QTRY_VERIFY(result);
        QCOMPARE(result->outcome, Outcome::configuration_needed);
        QCOMPARE(QString::fromStdString(result->title), QStringLiteral("Configuration Needed"));
        // Gives a stray connection time to come in. Nothing takes connections from the listener,
        // so one that came at any moment would still be pending.
        QTest::qWait(200);
        QVERIFY(!listener.hasPendingConnections());
    }

    void abandoned_check_reports_nothing()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        bool reported = false;
        {
            UpdateCheck check(server->trusting(server->https(QStringLiteral("/silent"))),
                              QString::fromLatin1(APP_VERSION));
            connect(&check, &UpdateCheck::finished, this, [&] { reported = true; });
            check._perform_update_check();
            // Lets the request get under way, so that the end of this block destroys a check that
            // is still waiting for its answer.
            QTest::qWait(300);
        }
        // Events left over from the destroyed check get their chance to run before the test
        // concludes that nothing was reported.
        QTest::qWait(300);
        QVERIFY(!reported);
        // The same flag that `initTestCase` found unset must be set by now.
        QVERIFY(UpdateCheck::any_given_up());
    }
};

// Checks need an event loop but no windows, so a QCoreApplication does and the test runs without a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
