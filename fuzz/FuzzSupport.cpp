#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir *s_scratchDir = nullptr;
QString s_scratchPath;

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

namespace FuzzSupport {

void init(int *argc, char ***argv)
{
    // Log lines would cost more than the parsing itself.
    qInstallMessageHandler(dropMessage);

    s_scratchDir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/velquorin-fuzz-XXXXXX"));
    if (!s_scratchDir->isValid())
        fail("cannot create the scratch folder");
    const QString root = s_scratchDir->path();

    // Nothing a target does may reach the real home; a tool run as a fallback is not found
    // (the empty folder on PATH), so it fails at once instead of costing a child process.
    QDir(root).mkpath(QStringLiteral("home"));
    QDir(root).mkpath(QStringLiteral("bin"));
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("PATH", QFile::encodeName(root + QStringLiteral("/bin")));
    s_scratchPath = root + QStringLiteral("/input");

    new QCoreApplication(*argc, *argv);
}

QString writeScratch(const uint8_t *data, size_t size)
{
    return writeScratch(QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                static_cast<qsizetype>(size)));
}

QString writeScratch(const QByteArray &content)
{
    QFile file(s_scratchPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        fail("cannot write the scratch file", file.errorString());
    file.close();
    return s_scratchPath;
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "FUZZ FAILURE: %s %s\n", what, detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

} // namespace FuzzSupport
