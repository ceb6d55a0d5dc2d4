// The configuration reader. The input is the content of config.xml; whatever it loads must be
// written back by data2XML as a file that loads to the same settings.
#include "ConfigManager.h"
#include "FuzzSupport.h"

namespace {
ConfigManager *s_config = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::init(argc, argv);
    // No default and no file: the store starts empty and never writes by itself.
    s_config = new ConfigManager(QStringLiteral("config.xml"), QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    s_config->clear();
    if (!s_config->load(FuzzSupport::writeScratch(data, size)))
        FuzzSupport::fail("a readable file was not loaded");
    const QString saved = s_config->data2XML();
    // A lone surrogate read from a UTF-16 file has no UTF-8 form: no save could keep it.
    if (QString::fromUtf8(saved.toUtf8()) != saved)
        return 0;

    s_config->clear();
    if (!s_config->load(FuzzSupport::writeScratch(saved.toUtf8())))
        FuzzSupport::fail("the saved text was not loaded");
    const QString reloaded = s_config->data2XML();
    // Any XML reader turns a carriage return written as it is into a line feed.
    QString expected = saved;
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (reloaded != expected)
        FuzzSupport::fail("a save does not read back the same:", saved + QStringLiteral("\n---\n") + reloaded);
    return 0;
}
