// The catalogue parser. The input's first line is the separator (empty, one character or several),
// the rest is the catalogue as the server would send it.
#include "FuzzSupport.h"
#include "WebProfiler.h"

#include <QByteArray>

namespace {
const QString BASE_URL = QStringLiteral("https://catalogue.test/");
const QString SOFT_PATH = QStringLiteral("data/software/macos/");
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     static_cast<qsizetype>(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QString separator = QString::fromUtf8(input.left(lineEnd < 0 ? 0 : lineEnd));
    const QByteArray csv = lineEnd < 0 ? input : input.mid(lineEnd + 1);

    WebProfiler web(BASE_URL, QStringLiteral("config/01_MacOS.csv"), separator, SOFT_PATH);
    web.updateData(csv);

    // What the window and the matching rely on for every published entry.
    const QStringList names = web.getAppList();
    if (web.size() > names.size())
        FuzzSupport::fail("more entries than published names");
    for (const QString &name : names) {
        if (web.getValue(name, QStringLiteral("Ignored")) != QLatin1String("0"))
            FuzzSupport::fail("published entry without Ignored 0:", name);
        if (!web.find(name).contains(name))
            FuzzSupport::fail("published entry not found by its own name:", name);
        // The file name is one segment: whatever it holds, the address asks for it literally.
        const QUrl url = web.getUrlToFile(name);
        if (url.host() != QLatin1String("catalogue.test")
            || url.path(QUrl::FullyDecoded) != QLatin1Char('/') + SOFT_PATH + web.getFilename(name)
            || url.hasQuery() || url.hasFragment())
            FuzzSupport::fail("download address not built from its parts:", name);
    }
    return 0;
}
