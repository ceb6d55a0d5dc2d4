// The .minisig parser and the check behind it. The input is a signature file as the server would
// send it; it is checked against a fixed key over a fixed catalogue.
#include "FuzzSupport.h"
#include "Minisign.h"

#include <QByteArray>

namespace {
// The key and catalogue of the corpus's seeds, so that the fuzzer starts from signatures that hold.
const QString PUBLIC_KEY = QStringLiteral("RWR1Q/z+mttQwpYURDZjH+L+qCdo2tiqnBYl9y88oDvPeLStwOazi6nC");
const QByteArray CATALOGUE("Name,Version,Ignored\nOrrin Mixer,2.6.0,0\n");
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
    QString error;
    const std::optional<MinisignKey> key = MinisignKey::fromBase64(PUBLIC_KEY, &error);
    if (!key)
        FuzzSupport::fail("the fixed key does not parse:", error);

    const std::optional<MinisignSignature> signature = MinisignSignature::parse(input, &error);
    if (!signature) {
        if (error.isEmpty())
            FuzzSupport::fail("refused without a reason");
        return 0;
    }
    if (signature->keyId().size() != MinisignSignature::KEY_ID_BYTES)
        FuzzSupport::fail("key id of the wrong size:", signature->keyId().toHex());
    if (signature->trustedComment().contains(QLatin1Char('\n')))
        FuzzSupport::fail("trusted comment of several lines:", signature->trustedComment());

    error.clear();
    const bool verified = signature->verify(*key, CATALOGUE, &error);
    if (verified == !error.isEmpty())
        FuzzSupport::fail("a verdict and its reason disagree:", error);
    // Whatever verified, other bytes under the same signature never do.
    if (verified && signature->verify(*key, CATALOGUE + ' ', &error))
        FuzzSupport::fail("the signature holds for other bytes too");
    return 0;
}
