#include "Redact.h"

#include <QtTest>

// Passwords cut from addresses and from texts that quote them.
class tst_Redact : public QObject
{
    Q_OBJECT

private slots:
    void url_data();
    void url();
    void address_data();
    void address();
    void textCoversQuotedForms();
    void textCutsAddressesWrittenInIt_data();
    void textCutsAddressesWrittenInIt();
};

void tst_Redact::url_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and password") << "https://user:secret@host.example/config/a.csv"
                                       << "https://user@host.example/config/a.csv";
    QTest::newRow("password only") << "https://:secret@host.example/" << "https://@host.example/";
    QTest::newRow("user only") << "https://user@host.example/" << "https://user@host.example/";
    QTest::newRow("no credentials") << "http://127.0.0.1:8080/a b.csv" << "http://127.0.0.1:8080/a b.csv";
}

void tst_Redact::url()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(Redact::url(QUrl(url, QUrl::TolerantMode)), shown);
}

void tst_Redact::address_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and password") << "http://reader:s3cr3t@host/" << "http://reader@host/";
    QTest::newRow("space in the password") << "http://reader:s3 cr3t@host/" << "http://reader@host/";
    QTest::newRow("encoded password") << "https://reader:s3%40cr3t@host/a%20b/" << "https://reader@host/a%20b/";
    QTest::newRow("does not parse") << "http://reader:s3cr3t@w0rd@127.0.0.1:99999/"
                                    << "http://reader@127.0.0.1:99999/";
    QTest::newRow("space in the host, kept as written") << "https://updates example.org/"
                                                        << "https://updates example.org/";
    QTest::newRow("port, no password") << "http://127.0.0.1:8080/" << "http://127.0.0.1:8080/";
    QTest::newRow("a path") << "data/software/macos/" << "data/software/macos/";
    QTest::newRow("a colour") << "#d4d4d4" << "#d4d4d4";
    QTest::newRow("a folder") << "~/Downloads" << "~/Downloads";
    QTest::newRow("a separator") << "," << ",";
    QTest::newRow("empty") << "" << "";
}

void tst_Redact::address()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QCOMPARE(Redact::address(address), shown);
}

void tst_Redact::textCoversQuotedForms()
{
    const QUrl url(QStringLiteral("https://user:p%C3%A4ss word@host.example/a b.csv"));
    const QString text = QStringLiteral("Error transferring ") + url.toString() + QStringLiteral(" or ")
                         + url.toString(QUrl::FullyEncoded) + QStringLiteral(" - server replied: Forbidden");
    const QString shown = Redact::text(text, {QUrl(QStringLiteral("https://other.example/")), url});
    QCOMPARE(shown, QStringLiteral("Error transferring https://user@host.example/a b.csv or "
                                   "https://user@host.example/a%20b.csv - server replied: Forbidden"));
    QCOMPARE(Redact::text(QStringLiteral("Connection refused"), {url}), QStringLiteral("Connection refused"));
}

void tst_Redact::textCutsAddressesWrittenInIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two addresses") << "from http://a:one@h1/x to https://b:two@h2:81/y"
                                   << "from http://a@h1/x to https://b@h2:81/y";
    QTest::newRow("quoted") << "\"baseURL\" => \"http://reader:s3cr3t@host/\""
                            << "\"baseURL\" => \"http://reader@host/\"";
    QTest::newRow("port, then a mail address") << "http://host:8080 mail a@b" << "http://host:8080 mail a@b";
    QTest::newRow("user only") << "ftp://user@host/" << "ftp://user@host/";
}

void tst_Redact::textCutsAddressesWrittenInIt()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Redact::text(text), shown);
}

QTEST_GUILESS_MAIN(tst_Redact)
#include "tst_redact.moc"
