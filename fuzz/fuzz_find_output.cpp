// The parser of the find and mdfind output, fed the bytes a scan reads from the tool.
#include "FuzzSupport.h"
#include "SysProfiler.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InfoTable table;
    SysProfiler::parseFindOutput(QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                         static_cast<qsizetype>(size)),
                                 SysProfiler::FIND, table);

    // Every entry is one bundle path, named after its last part.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QString location = it.value().value(QStringLiteral("Location"));
        if (it.key().isEmpty() || it.value().size() != 1)
            FuzzSupport::fail("entry without a name or with other fields:", location);
        if (location.contains(QLatin1String(".app/Contents/")))
            FuzzSupport::fail("nested bundle kept:", location);
        if (location.section(QLatin1Char('/'), -1).remove(QLatin1String(".app")) != it.key())
            FuzzSupport::fail("name not taken from the path:", it.key() + QStringLiteral(" | ") + location);
    }
    return 0;
}
