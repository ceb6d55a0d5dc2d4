#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <QtTest>

// The compiled-in pictures, read through the paths the dialogs use.
class ImagesTest : public QObject
{
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void animation();
    void bundleIcon();
};

void ImagesTest::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");

    QTest::newRow("application icon") << ":/images/AppIcon.png" << 512;
    QTest::newRow("information") << ":/images/icon-info.png" << 128;
    QTest::newRow("warning") << ":/images/icon-warning.png" << 128;
}

void ImagesTest::pictures()
{
    QFETCH(QString, path);
    QFETCH(int, size);

    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    // A shape on a clear ground.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2 + size / 8)), 255);
}

void ImagesTest::animation()
{
    QImageReader reader(QStringLiteral(":/images/loading.gif"));
    QVERIFY(reader.supportsAnimation());
    QCOMPARE(reader.imageCount(), 12);
    QCOMPARE(reader.loopCount(), -1);

    QList<QImage> frames;
    for (int i = 0; i < 12; ++i) {
        const QImage frame = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!frame.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(frame.size(), QSize(64, 64));
        QCOMPARE(reader.nextImageDelay(), 80);
        QCOMPARE(qAlpha(frame.pixel(32, 32)), 0);
        for (const QImage &earlier : frames)
            QVERIFY(frame != earlier);
        frames << frame;
    }
}

void ImagesTest::bundleIcon()
{
    QFile file(QStringLiteral(VELQUORIN_SOURCE_DIR "/resources/images/AppIcon.icns"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QCOMPARE(data.left(4), QByteArray("icns"));
    QCOMPARE(qFromBigEndian<quint32>(data.constData() + 4), quint32(data.size()));

    const QList<QPair<QByteArray, int>> expected = {{"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
    qsizetype offset = 8;
    for (const auto &[type, size] : expected) {
        QVERIFY(offset + 8 <= data.size());
        QCOMPARE(data.mid(offset, 4), type);
        const quint32 length = qFromBigEndian<quint32>(data.constData() + offset + 4);
        QVERIFY(length > 8 && offset + length <= quint32(data.size()));
        const QImage image = QImage::fromData(data.mid(offset + 8, length - 8), "PNG");
        QCOMPARE(image.size(), QSize(size, size));
        offset += length;
    }
    QCOMPARE(offset, data.size());
}

QTEST_MAIN(ImagesTest)
#include "tst_images.moc"
