#include "catalogue/postgrescatalogue.h"

#include "testsupport/fixtures.h"
#include "testsupport/gatewayprocess.h"
#include "testsupport/pgcluster.h"
#include "testsupport/upstreamstandin.h"

#include <httplib.h>

#include <csignal>

#include "catalogue/sqlitecatalogue.h"
#include "catalogue/windows.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QtTest>

// The gateway over PostgreSQL with PostGIS, against a throw-away server
// that the test starts: the same imports give the same answers, byte for
// byte, as over SQLite.
class TestPostgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersAreTheSameAsSqlite_data();
    void answersAreTheSameAsSqlite();
    void anotherProgramsDatabaseIsLeftAlone();
    void deploymentStepsWorkForAnOwnerWhoIsNoSuperuser();
    void passwordsAreNeverShown_data();
    void passwordsAreNeverShown();
    void everyGatewaySeesAnImport();
    void oneSyncAtATime();
    void aSourceThatLetsGoLeavesTheOthersValues();
    void copiesBothWays();
    void standbyAnswersWhatThePrimaryWrote();
    void outageIsAnsweredThenOutlived();
    void killedServerKeepsWhatWasCommitted();

private:
    PgCluster cluster;
    GatewayProcess sqlite;
    GatewayProcess postgres;
    QString uri;
};

namespace {

// Events on a grid across 180 and both poles' sides, at every depth, two
// at each place and time, one without a magnitude now and then: boxes,
// circles and ties across the antimeridian.
QByteArray worldEvents()
{
    QByteArray text = fdsnTextHeader;
    const QDateTime start(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
    int n = 0;
    for (double latitude = -85; latitude <= 85; latitude += 10) {
        for (double longitude = 150; longitude <= 210; longitude += 7.5) {
            for (int twin = 0; twin < 2; ++twin, ++n) {
                text += "world" + QByteArray::number(n) + '|'
                    + start.addSecs(qint64(n / 2) * 3600).toString(Qt::ISODateWithMs).toLatin1() + '|'
                    + QByteArray::number(latitude) + '|' + QByteArray::number(longitude > 180 ? longitude - 360 : longitude)
                    + '|' + QByteArray::number(n * 7 % 700) + "|||||Mw|" + (n % 9 == 0 ? QByteArray() : QByteArray::number(4 + (n % 5) * 0.1))
                    + "|||earthquake\n";
            }
        }
    }
    // Three written again further on: the later values hold.
    for (int again : { 3, 40, 77 })
        text += "world" + QByteArray::number(again) + '|'
            + start.addSecs(qint64(again / 2) * 3600).toString(Qt::ISODateWithMs).toLatin1() + "|-20|178|33|||||Mw|6.6|||earthquake\n";
    return text;
}

} // namespace

void TestPostgres::initTestCase()
{
    QString error;
    QVERIFY2(cluster.start(&error), qPrintable(error));
    uri = cluster.createDatabase(QStringLiteral("harvix"), &error);
    QVERIFY2(!uri.isEmpty(), qPrintable(error));
    QStringList files;
    for (const char *name : { "GeoNet_CMT_solutions.csv", "MLNZ20_RapidEvents_2024.csv", "MLNZ20_RapidEvents_2025.csv",
                              "MLNZ20_RapidEvents_2026.csv" })
        files << QStringLiteral(HARVIX_SHIPPED_DATA_DIR "/geonet/") + QLatin1String(name);
    files << sqlite.writeFile(QStringLiteral("world.txt"), worldEvents());
    // Each file's counts of added and updated events are the same.
    QStringList said;
    for (const QString &catalogue : { sqlite.catalogue(), uri }) {
        const GatewayProcess::Result imported = sqlite.run(QStringList { "import", "--catalogue", catalogue } + files);
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));
        said << imported.output;
    }
    QCOMPARE(said[1], said[0]);
    QVERIFY2(said[0].contains(QLatin1String("world.txt: 324 added, 3 updated")), qPrintable(said[0]));
    QVERIFY2(sqlite.start({ "--catalogue", sqlite.catalogue() }), qPrintable(sqlite.log()));
    QVERIFY2(postgres.start({ "--catalogue", uri }), qPrintable(postgres.log()));
    QVERIFY(postgres.log().contains(QStringLiteral("from postgresql://postgres@127.0.0.1:%1/harvix").arg(cluster.port())));
}

void TestPostgres::answersAreTheSameAsSqlite_data()
{
    QTest::addColumn<QString>("path");
    const QString search = QStringLiteral("/services/quake/search?magnitudeLower=%1&magnitudeUpper=12&startDate=%2"
                                          "&endDate=%3&outputFormat=quakeml1.0");
    QTest::newRow("all of 2025") << search.arg(0).arg(QLatin1String("2025-01-01"), QLatin1String("2025-12-31"));
    QTest::newRow("M4 and more, three years") << search.arg(4).arg(QLatin1String("2024-01-01"), QLatin1String("2026-12-31"));
    QTest::newRow("box across 180") << search.arg(0).arg(QLatin1String("2025-01-01"), QLatin1String("2025-12-31"))
                                           + QStringLiteral("&bbox=170,-50,-170,-30");
    QTest::newRow("circle across 180") << search.arg(0).arg(QLatin1String("2025-01-01"), QLatin1String("2025-12-31"))
                                              + QStringLiteral("&latitude=-35&longitude=179&maxRadiusKm=900");
    QTest::newRow("box across 180 to its east edge") << search.arg(0).arg(QLatin1String("2025-01-01"), QLatin1String("2025-12-31"))
                                                        + QStringLiteral("&bbox=165.1,-35,-165,-35");
    QTest::newRow("box all the way round") << search.arg(0).arg(QLatin1String("2025-01-01"), QLatin1String("2025-12-31"))
                                               + QStringLiteral("&bbox=180,-50,-180,-30");
    QTest::newRow("slab depths") << search.arg(0).arg(QLatin1String("2024-01-01"), QLatin1String("2026-12-31"))
                                        + QStringLiteral("&minDepth=100&maxDepth=300&bbox=174,-41,178,-37");
    const QString fdsn = QStringLiteral("/fdsnws/event/1/query?");
    QTest::newRow("fdsn text, a month") << fdsn + QStringLiteral("starttime=2025-03-01&endtime=2025-04-01&format=text");
    QTest::newRow("fdsn xml, a month") << fdsn + QStringLiteral("starttime=2025-03-01&endtime=2025-04-01");
    QTest::newRow("fdsn by magnitude") << fdsn + QStringLiteral("starttime=2024-06-01&endtime=2024-07-01&orderby=magnitude&format=text");
    QTest::newRow("fdsn by magnitude, up") << fdsn + QStringLiteral("starttime=2024-06-01&endtime=2024-07-01&orderby=magnitude-asc&format=text");
    QTest::newRow("fdsn oldest first, paged") << fdsn + QStringLiteral("starttime=2024-01-01&orderby=time-asc&limit=50&offset=101&format=text");
    QTest::newRow("fdsn box across 180") << fdsn + QStringLiteral("minlongitude=170&maxlongitude=-170&minlatitude=-60&maxlatitude=10&format=text");
    QTest::newRow("fdsn box across 180 to its east edge") << fdsn + QStringLiteral("minlongitude=165.1&maxlongitude=-165&minlatitude=-35&maxlatitude=-35&format=text");
    QTest::newRow("fdsn circle across 180") << fdsn + QStringLiteral("latitude=-30&longitude=180&maxradius=12&format=text");
    QTest::newRow("fdsn ring near the pole") << fdsn + QStringLiteral("latitude=-89&longitude=0&minradius=3&maxradius=30&format=text");
    QTest::newRow("fdsn one event") << fdsn + QStringLiteral("eventid=world17");
    QTest::newRow("fdsn nothing") << fdsn + QStringLiteral("starttime=1990-01-01&endtime=1990-02-01&nodata=404");
    QTest::newRow("home page") << QStringLiteral("/");
    QTest::newRow("event page") << QStringLiteral("/services/quake/quakeml/1.0.1/ref/world40");
}

void TestPostgres::answersAreTheSameAsSqlite()
{
    QFETCH(QString, path);
    GatewayProcess::Reply fromFile = GatewayProcess::get(sqlite.url(path));
    GatewayProcess::Reply fromDatabase = GatewayProcess::get(postgres.url(path));
    // What differs by the gateway and the moment: its own address, and when
    // an FDSN error was asked for.
    static const QRegularExpression submitted(QStringLiteral("Request Submitted:\n[^\n]*"));
    for (auto [reply, gateway] : { std::pair { &fromFile, &sqlite }, std::pair { &fromDatabase, &postgres } }) {
        reply->body.replace(gateway->url(QStringLiteral("/")).toString(QUrl::StripTrailingSlash).toLatin1(), "GATEWAY");
        reply->body = QString::fromUtf8(reply->body).replace(submitted, QStringLiteral("Request Submitted: NOW")).toUtf8();
    }
    QCOMPARE(fromDatabase.status, fromFile.status);
    QVERIFY2(fromFile.body.size() > 100 || fromFile.status != 200, fromFile.body.constData());
    if (fromDatabase.body != fromFile.body) {
        qsizetype at = 0;
        while (at < fromFile.body.size() && at < fromDatabase.body.size() && fromFile.body[at] == fromDatabase.body[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("the replies differ at byte %1 of %2:\nSQLite:     %3\nPostgreSQL: %4")
                             .arg(at).arg(fromFile.body.size())
                             .arg(QString::fromUtf8(fromFile.body.mid(std::max<qsizetype>(0, at - 80), 200)),
                                  QString::fromUtf8(fromDatabase.body.mid(std::max<qsizetype>(0, at - 80), 200)))));
    }
}

void TestPostgres::anotherProgramsDatabaseIsLeftAlone()
{
    QString error;
    const QString uri = cluster.createDatabase(QStringLiteral("theirs"), &error);
    QVERIFY2(!uri.isEmpty(), qPrintable(error));
    QString output;
    QCOMPARE(cluster.psql(QStringLiteral("theirs"), QStringLiteral("CREATE TABLE orders (id int)"), &output), 0);
    PostgresCatalogue catalogue(uri);
    QVERIFY(!catalogue.open(&error));
    QVERIFY2(error.contains(QLatin1String("not a Harvix catalogue: a database of another program (tables orders)")),
             qPrintable(error));
    QCOMPARE(cluster.psql(QStringLiteral("theirs"),
                          QStringLiteral("SELECT string_agg(table_name, ',') FROM information_schema.tables WHERE "
                                         "table_schema = 'public'"),
                          &output),
             0);
    QCOMPARE(output, QStringLiteral("orders"));
}

// docs/deployment.md's steps as written: a role that is no superuser owns
// the database, a superuser creates PostGIS in it, and the role signs in
// with a password by scram-sha-256.
void TestPostgres::deploymentStepsWorkForAnOwnerWhoIsNoSuperuser()
{
    QString output;
    const QStringList asPostgres = { "-h", "127.0.0.1", "-p", QString::number(cluster.port()), "-U", "postgres" };
    QVERIFY2(cluster.runTool(QStringLiteral("createuser"), asPostgres + QStringList { "owner" }, &output) == 0, qPrintable(output));
    QVERIFY2(cluster.runTool(QStringLiteral("createdb"), asPostgres + QStringList { "-O", "owner", "deployed" }, &output) == 0,
             qPrintable(output));
    QCOMPARE(cluster.psql(QStringLiteral("deployed"), QStringLiteral("CREATE EXTENSION postgis"), &output), 0);
    QCOMPARE(cluster.psql(QStringLiteral("postgres"), QStringLiteral("ALTER ROLE owner PASSWORD 'S3cretPw'"), &output), 0);
    // The rule for the gateways comes before the throw-away cluster's own.
    const QString rules = cluster.dataDirectory() + QStringLiteral("/pg_hba.conf");
    QFile file(rules);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("host deployed owner 127.0.0.1/32 scram-sha-256\n" + before);
    file.close();
    QCOMPARE(cluster.psql(QStringLiteral("postgres"), QStringLiteral("SELECT pg_reload_conf()"), &output), 0);

    const QString at = QStringLiteral("postgresql://owner@127.0.0.1:%1/deployed").arg(cluster.port());
    const QString file1 = postgres.writeFile(QStringLiteral("deployed.txt"),
                                             fdsnText("deployed1|2026-12-03T10:00:00Z|-43.5|172.6|9|||||ML|3.3|||earthquake\n"));
    const GatewayProcess::Result refused = postgres.run({ "import", "--catalogue", at, file1 });
    QVERIFY2(refused.exitCode == 1 && refused.output.contains(QLatin1String("password")), qPrintable(refused.output));
    const GatewayProcess::Result imported = postgres.run({ "import", "--catalogue", at + QStringLiteral("?password=S3cretPw"), file1 });
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));
    GatewayProcess deployed;
    QVERIFY2(deployed.start({ "--catalogue", at + QStringLiteral("?password=S3cretPw") }), qPrintable(deployed.log()));
    QCOMPARE(GatewayProcess::get(deployed.url(QStringLiteral("/fdsnws/event/1/query?eventid=deployed1&format=text"))).status, 200);
    QCOMPARE(cluster.psql(QStringLiteral("deployed"), QStringLiteral("SELECT tableowner FROM pg_tables WHERE tablename = 'event'"),
                          &output),
             0);
    QCOMPARE(output, QStringLiteral("owner"));
    // The cluster's rules as they were, for the tests after.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(before);
    file.close();
    QCOMPARE(cluster.psql(QStringLiteral("postgres"), QStringLiteral("SELECT pg_reload_conf()"), &output), 0);
}

// A password in the URI is used, never said: not in errors, not in the
// log, whatever the URI's form; the log names its user, hosts and database.
void TestPostgres::passwordsAreNeverShown_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    const QString at = QStringLiteral("postgresql://postgres@127.0.0.1:1/harvix");
    QTest::newRow("in the authority") << QStringLiteral("postgresql://postgres:s3cret@127.0.0.1:1/harvix") << at;
    QTest::newRow("as a parameter") << QStringLiteral("postgresql://postgres@127.0.0.1:1/harvix?password=s3cret&sslmode=disable") << at;
    QTest::newRow("short scheme") << QStringLiteral("postgres://postgres:s3cret@127.0.0.1:1/harvix") << at;
    QTest::newRow("two hosts") << QStringLiteral("postgresql://postgres:s3cret@127.0.0.1:1,127.0.0.2:2/harvix?password=s3cret")
                               << QStringLiteral("postgresql://postgres@127.0.0.1:1,127.0.0.2:2/harvix");
    QTest::newRow("hosts with one port") << QStringLiteral("postgresql://postgres@127.0.0.1,127.0.0.2:1/harvix?password=s3cret")
                                         << QStringLiteral("postgresql://postgres@127.0.0.1,127.0.0.2:1/harvix");
}

void TestPostgres::passwordsAreNeverShown()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    PostgresCatalogue catalogue(given);
    QString error;
    QVERIFY(!catalogue.open(&error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot connect to %1 (").arg(shown)) && !error.contains(QLatin1String("s3cret")),
             qPrintable(error));
    const GatewayProcess::Result served = postgres.run({ "serve", "--catalogue", given });
    QCOMPARE(served.exitCode, 1);
    QVERIFY2(served.output.contains(shown) && !served.output.contains(QLatin1String("s3cret")), qPrintable(served.output));
}

// Gateways keep nothing of the catalogue's between requests: an import
// from the command line is in every gateway's next answer, pages included.
void TestPostgres::everyGatewaySeesAnImport()
{
    GatewayProcess second;
    QVERIFY2(second.start({ "--catalogue", uri }), qPrintable(second.log()));
    const QString path = QStringLiteral("/fdsnws/event/1/query?eventid=late1&format=text");
    QCOMPARE(GatewayProcess::get(second.url(path)).status, 204);
    const QByteArray home = GatewayProcess::get(postgres.url(QStringLiteral("/"))).body;
    const GatewayProcess::Result imported = second.run(
        { "import", "--catalogue", uri,
          second.writeFile(QStringLiteral("late.txt"),
                           fdsnText("late1|2026-11-30T10:00:00Z|-41.2|174.8|20|||||ML|5.5|||earthquake\n")) });
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));
    for (GatewayProcess *gateway : { &postgres, &second }) {
        const GatewayProcess::Reply found = GatewayProcess::get(gateway->url(path));
        QCOMPARE(found.status, 200);
        QVERIFY(found.body.contains("late1|2026-11-30T10:00:00"));
        // The home page, kept until the database says it changed, as soon
        // as the change's notice has come.
        QTRY_VERIFY_WITH_TIMEOUT(GatewayProcess::get(gateway->url(QStringLiteral("/")))
                                     .body.contains("<tr><td>late.txt</td><td>1</td>"),
                                 5000);
    }
    QVERIFY(GatewayProcess::get(postgres.url(QStringLiteral("/"))).body != home);
}

// Two syncs into one database: the second is refused while the first
// copies, and runs once it is done.
void TestPostgres::oneSyncAtATime()
{
    UpstreamStandIn server(UpstreamStandIn::Protocol::Fdsn);
    EventRow row;
    row.publicId = QStringLiteral("synced1");
    row.originTimeUs = QDateTime(QDate(2023, 5, 3), QTime(1, 2), Qt::UTC).toMSecsSinceEpoch() * 1000;
    row.latitude = -41;
    row.longitude = 174;
    row.magnitude = 3.3;
    server.addEvent(row);
    std::atomic<int> asked { 0 };
    server.setFault([&](const httplib::Request &, httplib::Response &) {
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return false;
    });
    QVERIFY(server.start());
    const QStringList sync = { "sync", "--catalogue", uri, "--upstream", server.url(), "--from", "2023-04-01",
                               "--to", "2023-06-30", "--refetch" };
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(HARVIX_GATEWAY), sync);
    QTRY_VERIFY(asked >= 1);
    const GatewayProcess::Result refused = postgres.run(sync);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.output.contains(QLatin1String("another harvix-gateway is copying into postgresql://postgres@")),
             qPrintable(refused.output));
    QVERIFY(first.waitForFinished(60000));
    QVERIFY2(first.exitCode() == 0, first.readAll().constData());
    const GatewayProcess::Result after = postgres.run(sync);
    QVERIFY2(after.exitCode == 0, qPrintable(after.output));
    QCOMPARE(GatewayProcess::get(postgres.url(QStringLiteral("/fdsnws/event/1/query?eventid=synced1&format=text"))).status,
             200);
}

// A file and an upstream hold one event with values of their own: once the
// upstream withdraws it, the file's values show again, under its name.
void TestPostgres::aSourceThatLetsGoLeavesTheOthersValues()
{
    QString error;
    const QString database = cluster.createDatabase(QStringLiteral("claims"), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    const GatewayProcess::Result imported = postgres.run(
        { "import", "--catalogue", database,
          postgres.writeFile(QStringLiteral("fileA.txt"), fdsnText("xshared|2023-05-03T01:02:00Z|-41|174|12|||||ML|3.0|||earthquake\n")) });
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));
    UpstreamStandIn server(UpstreamStandIn::Protocol::Fdsn);
    EventRow row;
    row.publicId = QStringLiteral("xshared");
    row.originTimeUs = QDateTime(QDate(2023, 5, 3), QTime(1, 2), Qt::UTC).toMSecsSinceEpoch() * 1000;
    row.latitude = -41;
    row.longitude = 174;
    row.depthKm = 10;
    row.magnitude = 4.0;
    row.eventType = QStringLiteral("earthquake");
    server.addEvent(row);
    QVERIFY(server.start());
    const QStringList sync = { "sync", "--catalogue", database, "--upstream", server.url(), "--from", "2023-05-01",
                               "--to", "2023-05-08", "--refetch" };
    GatewayProcess::Result synced = postgres.run(sync);
    QVERIFY2(synced.exitCode == 0, qPrintable(synced.output));
    PostgresCatalogue catalogue(database);
    QVERIFY2(catalogue.open(&error), qPrintable(error));
    QCOMPARE(catalogue.find(QStringLiteral("xshared"))->magnitude, std::optional<double>(4.0));
    row.eventType = QStringLiteral("not existing");
    server.reviseEvent(row, 0);
    synced = postgres.run(sync);
    QVERIFY2(synced.exitCode == 0, qPrintable(synced.output));
    const Read<EventRow> shown = catalogue.find(QStringLiteral("xshared"));
    QVERIFY(shown);
    QCOMPARE(shown->source, QStringLiteral("fileA.txt"));
    QCOMPARE(shown->magnitude, std::optional<double>(3.0));
    QCOMPARE(shown->depthKm, std::optional<double>(12));
}

// A catalogue moved to PostgreSQL and back answers as the first did, with
// its claims and its fetched windows.
void TestPostgres::copiesBothWays()
{
    QString error;
    const QString database = cluster.createDatabase(QStringLiteral("copied"), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    qint64 events = 0;
    {
        SqliteCatalogue original(sqlite.catalogue());
        QVERIFY(original.open(&error));
        events = original.eventCount().value_or(-1);
    }
    GatewayProcess::Result copied = sqlite.run({ "copy", sqlite.catalogue(), database });
    QVERIFY2(copied.exitCode == 0, qPrintable(copied.output));
    QVERIFY2(copied.output.contains(QStringLiteral("copied %1 events from %2 to postgresql://postgres@127.0.0.1:%3/copied")
                                        .arg(events).arg(sqlite.catalogue()).arg(cluster.port())),
             qPrintable(copied.output));
    const QRegularExpression claims(QStringLiteral("[(: ]([1-9]\\d*) event_claim,"));
    QVERIFY2(claims.match(copied.output).hasMatch(), qPrintable(copied.output));
    // Into one that holds events: refused.
    const GatewayProcess::Result again = sqlite.run({ "copy", sqlite.catalogue(), database });
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.output.contains(QLatin1String("copy fills an empty catalogue only")), qPrintable(again.output));

    // Back from the shared one, with a fetched window.
    {
        PostgresCatalogue shared(uri);
        QVERIFY2(shared.open(&error), qPrintable(error));
        const std::unique_ptr<Catalogue::Writer> writer = shared.writer(QStringLiteral("https://example.org/fdsnws/event/1/"));
        UpstreamWindow window;
        window.startUs = 0;
        window.endUs = 86400000000;
        QVERIFY(writer->begin() && writer->recordFetched(QStringLiteral("https://example.org/fdsnws/event/1/"), window)
                && writer->commit());
    }
    const QString back = sqlite.path(QStringLiteral("back.sqlite"));
    copied = sqlite.run({ "copy", uri, back });
    QVERIFY2(copied.exitCode == 0, qPrintable(copied.output));
    QVERIFY2(QRegularExpression(QStringLiteral(" [1-9]\\d* fetched_window,")).match(copied.output).hasMatch(),
             qPrintable(copied.output));

    GatewayProcess moved, returned;
    QVERIFY2(moved.start({ "--catalogue", database }), qPrintable(moved.log()));
    QVERIFY2(returned.start({ "--catalogue", back }), qPrintable(returned.log()));
    for (const QString &path : { QStringLiteral("/services/quake/search?magnitudeLower=0&magnitudeUpper=12&startDate=2025-01-01"
                                                "&endDate=2025-12-31&outputFormat=quakeml1.0"),
                                 QStringLiteral("/fdsnws/event/1/query?starttime=2025-01-01&endtime=2026-01-01&minlongitude=170&maxlongitude=-170&format=text") }) {
        const QByteArray expected = GatewayProcess::get(sqlite.url(path)).body;
        QVERIFY(expected.size() > 1000);
        QVERIFY2(GatewayProcess::get(moved.url(path)).body == expected, qPrintable(path));
        // The shared one has since gained late1 and synced1, in other years.
        QVERIFY2(GatewayProcess::get(returned.url(path)).body == expected, qPrintable(path));
    }
}

// A gateway that reads from a hot standby and writes to the primary: what
// an import writes to the primary is answered once it has reached the
// standby, and the standby answers with the primary gone.
void TestPostgres::standbyAnswersWhatThePrimaryWrote()
{
    PgCluster standby;
    QString error;
    QVERIFY2(standby.startStandbyOf(cluster, &error), qPrintable(error));
    GatewayProcess reader;
    QVERIFY2(reader.start({ "--catalogue", uri, "--catalogue-read", standby.uri(QStringLiteral("harvix")) }),
             qPrintable(reader.log()));
    const QString path = QStringLiteral("/fdsnws/event/1/query?eventid=replicated1&format=text");
    QCOMPARE(GatewayProcess::get(reader.url(path)).status, 204);
    const GatewayProcess::Result imported = reader.run(
        { "import", "--catalogue", uri,
          reader.writeFile(QStringLiteral("replicated.txt"),
                           fdsnText("replicated1|2026-12-01T10:00:00Z|-38.7|176.1|7|||||ML|3.1|||earthquake\n")) });
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));
    QTRY_COMPARE_WITH_TIMEOUT(GatewayProcess::get(reader.url(path)).status, 200, 20000);
    // Its writes go to the primary: a standby refuses them.
    QString output;
    QCOMPARE(standby.psql(QStringLiteral("harvix"), QStringLiteral("SELECT pg_is_in_recovery()"), &output), 0);
    QCOMPARE(output, QStringLiteral("t"));
    cluster.stop();
    QCOMPARE(GatewayProcess::get(reader.url(path)).status, 200);
    QVERIFY2(cluster.restart(&error), qPrintable(error));
}

// The database away: every request is answered 503 with the reason, the
// gateway lives on and answers again once the server is back.
void TestPostgres::outageIsAnsweredThenOutlived()
{
    const QString path = QStringLiteral("/fdsnws/event/1/query?eventid=world17&format=text");
    QCOMPARE(GatewayProcess::get(postgres.url(path)).status, 200);
    cluster.stop();
    for (const QString &asked : { path, QStringLiteral("/"), QStringLiteral("/sequence?eventid=world17"),
                                  QStringLiteral("/services/quake/search?magnitudeLower=3&magnitudeUpper=12"
                                                 "&startDate=2025-01-01&endDate=2025-01-31&outputFormat=quakeml1.0") }) {
        const GatewayProcess::Reply away = GatewayProcess::get(postgres.url(asked));
        QCOMPARE(away.status, 503);
        // Nothing of the database's whereabouts to anonymous clients.
        QCOMPARE(away.body, QByteArray("the catalogue cannot be reached now\n"));
        QCOMPARE(away.headers.value("retry-after"), QByteArray("5"));
    }
    QCOMPARE(postgres.process().state(), QProcess::Running);
    // The log says why, once, naming the database.
    QVERIFY2(postgres.log().count(QStringLiteral("the catalogue cannot be reached: cannot connect to postgresql://postgres@127.0.0.1:"))
                 == 1,
             qPrintable(postgres.log()));
    QString error;
    QVERIFY2(cluster.restart(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(GatewayProcess::get(postgres.url(path)).status, 200, 40000);
    QVERIFY2(postgres.log().contains(QStringLiteral("the catalogue answers again")), qPrintable(postgres.log()));
    // It listens again: an import's change reaches its home page.
    const GatewayProcess::Result imported = postgres.run(
        { "import", "--catalogue", uri,
          postgres.writeFile(QStringLiteral("after-outage.txt"),
                             fdsnText("after1|2026-12-02T10:00:00Z|-43.5|172.6|9|||||ML|3.3|||earthquake\n")) });
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));
    QTRY_VERIFY_WITH_TIMEOUT(GatewayProcess::get(postgres.url(QStringLiteral("/"))).body.contains("<td>after-outage.txt</td>"),
                             10000);
}

// An import in progress when the server is killed: nothing of it is kept,
// everything committed before it is.
void TestPostgres::killedServerKeepsWhatWasCommitted()
{
    QString error;
    const QString database = cluster.createDatabase(QStringLiteral("killed"), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    const QByteArray &header = fdsnTextHeader;
    QByteArray before = header, big = header;
    for (int i = 0; i < 10; ++i)
        before += "kept" + QByteArray::number(i) + "|2024-05-01T00:00:0" + QByteArray::number(i) + "Z|-41|174|5|||||ML|3|||earthquake\n";
    for (int i = 0; i < 200000; ++i)
        big += "lost" + QByteArray::number(i) + '|' + QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i).toString(Qt::ISODate).toLatin1()
            + "|-41|174|5|||||ML|3|||earthquake\n";
    const GatewayProcess::Result first = postgres.run({ "import", "--catalogue", database, postgres.writeFile("before.txt", before) });
    QVERIFY2(first.exitCode == 0, qPrintable(first.output));

    QProcess import;
    import.setProcessChannelMode(QProcess::MergedChannels);
    import.start(QStringLiteral(HARVIX_GATEWAY), { "import", "--catalogue", database, postgres.writeFile("big.txt", big) });
    // Killed once its transaction has written.
    const auto writing = [&] {
        QString rows;
        cluster.psql(QStringLiteral("killed"),
                     QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) WHERE "
                                    "a.application_name = 'harvix-gateway' AND l.mode = 'RowExclusiveLock'"),
                     &rows);
        return rows.toInt() > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writing(), 30000);
    QVERIFY(::kill(pid_t(cluster.serverPid()), SIGKILL) == 0);
    QVERIFY(import.waitForFinished(60000));
    QCOMPARE(import.exitStatus(), QProcess::NormalExit);
    QVERIFY2(import.exitCode() == 1, import.readAll().constData());

    QTRY_VERIFY_WITH_TIMEOUT(cluster.restart(&error), 30000);
    PostgresCatalogue catalogue(database);
    QVERIFY2(catalogue.open(&error), qPrintable(error));
    QCOMPARE(catalogue.eventCount().value_or(-1), qint64(10));
    QCOMPARE(catalogue.summary().valueOrEmpty().size(), qsizetype(1));
    QCOMPARE(catalogue.summary().valueOrEmpty().first().source, QStringLiteral("before.txt"));
}

QTEST_MAIN(TestPostgres)
#include "tst_postgres.moc"
