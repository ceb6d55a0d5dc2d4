/*
 * Runs one command of the command-line tool and turns its outcome into an exit code. exec() checks
 * the arguments, loads the configuration, builds the Profiler from it and only then hands over to
 * check(), explain() or fetch(), which rely on both being there. Results go to stdout, while
 * failures pass through fail(), which logs them, prints one line on stderr and gives the failure
 * code.
 */
#include "CommandLine.h"

#include "Banner.h"
#include "CheckReport.h"
#include "Debug.h"
#include "DownloadTransfer.h"
#include "Explanation.h"
#include "Fetch.h"
#include "Identity.h"
#include "Printable.h"
#include "Profiler.h"
#include "Redact.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <cstdio>

#include <unistd.h>

const QString CommandLine::LOG_FILE_NAME = QStringLiteral("velquorin-cli.log");

namespace {

const QString PROGRAM = QStringLiteral("velquorin-cli");

// Kept outside the class because Qt's message handler is a plain function with no object to ask.
// It stays false until exec() has accepted the arguments.
bool s_verbose = false;

// Log lines and Qt's own messages reach stderr only with --verbose: a script reads one failure line.
void messageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // The message type is not looked at, so warnings are dropped along with debug lines.
    if (!s_verbose)
        return;
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

// Flushes at once, so that output on stdout and stderr keeps the order in which it was written,
// even when stdout is a pipe.
void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments)
    : m_arguments(arguments)
    , m_configOption(QStringLiteral("config"),
                     QStringLiteral("Read the settings from <file> instead of the user's config.xml; it is never written."),
                     QStringLiteral("file"))
    , m_baseUrlOption(QStringLiteral("base-url"),
                      QStringLiteral("Use <url> as the catalogue server's base address for this run."),
                      QStringLiteral("url"))
    , m_verboseOption(QStringLiteral("verbose"), QStringLiteral("Echo the log lines on stderr."))
    , m_allOption(QStringLiteral("all"), QStringLiteral("check: list every entry, with a state column."))
    , m_jsonOption(QStringLiteral("json"), QStringLiteral("check: print one JSON document."))
    , m_toOption(QStringLiteral("to"),
                 QStringLiteral("fetch: save into <folder> instead of the configured download folder."),
                 QStringLiteral("folder"))
    , m_helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."))
    , m_versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                      QStringLiteral("Show the program's version."))
{
    m_parser.setApplicationDescription(QStringLiteral(
        "Checks the installed applications against the Velquorin catalogue.\n\n"
        "Commands:\n"
        "  check          List the installed applications with an update (exit 100 when there is one).\n"
        "  explain NAME   Say why the catalogue entry NAME has its verdict.\n"
        "  fetch NAME     Download the installer of NAME (a ZIP unpacked) and print its path; opens nothing.\n\n"
        "Exit codes: 0 nothing to update, 100 updates available (check), 1 failure."));
    // Help and version are registered as ordinary options, so exec() answers them itself and
    // returns a code.
    m_parser.addOptions({m_configOption, m_baseUrlOption, m_allOption, m_jsonOption, m_toOption, m_verboseOption,
                         m_helpOption, m_versionOption});
    m_parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("check, explain or fetch."),
                                   QStringLiteral("<command> [NAME]"));
}

CommandLine::~CommandLine() = default;

int CommandLine::exec()
{
    qInstallMessageHandler(messageHandler);
    // parse() only reports an error, where process() would print it and end the program itself;
    // this way a bad option also goes through fail().
    if (!m_parser.parse(m_arguments))
        return fail(m_parser.errorText());
    // Help and version are answered before the command and the configuration are looked at, so
    // they work without a command and with a broken config.xml.
    if (m_parser.isSet(m_helpOption)) {
        write(stdout, m_parser.helpText());
        return EXIT_OK;
    }
    if (m_parser.isSet(m_versionOption)) {
        write(stdout, PROGRAM + QLatin1Char(' ') + QLatin1String(Identity::VERSION) + QStringLiteral(" (Qt ")
                          + QLatin1String(Identity::QT_BUILD_VERSION) + QStringLiteral(")\n"));
        return EXIT_OK;
    }

    const QStringList positional = m_parser.positionalArguments();
    // value(0) gives an empty string when there are no arguments, so a missing command and an
    // empty one get the same message.
    const QString command = positional.value(0);
    if (command.isEmpty())
        return fail(QStringLiteral("no command given; try '%1 --help'").arg(PROGRAM));
    const bool isCheck = command == QLatin1String("check");
    if (!isCheck && command != QLatin1String("explain") && command != QLatin1String("fetch"))
        return fail(QStringLiteral("unknown command '%1'; try '%2 --help'").arg(command, PROGRAM));
    if (isCheck && positional.size() > 1)
        return fail(QStringLiteral("check takes no argument"));
    // The count includes the command itself. An unquoted fetch Orrin Mixer arrives as three
    // arguments and is refused instead of looking for Orrin.
    if (!isCheck && positional.size() != 2)
        return fail(QStringLiteral("%1 takes one NAME (quote a name that holds spaces)").arg(command));
    // One parser knows the options of all commands and accepts them anywhere, so a misplaced one
    // has to be refused here or it would be silently ignored.
    if (!isCheck && (m_parser.isSet(m_allOption) || m_parser.isSet(m_jsonOption)))
        return fail(QStringLiteral("--all and --json belong to check"));
    if (command != QLatin1String("fetch") && m_parser.isSet(m_toOption))
        return fail(QStringLiteral("--to belongs to fetch"));

    // Set before the log is started, so that --verbose also echoes the first lines.
    s_verbose = m_parser.isSet(m_verboseOption);
    Debug::init(LOG_FILE_NAME);
    logStartBanner(PROGRAM);
    // The program's own path is left out, and the rest is redacted because a --base-url value can
    // carry a user name and password.
    Debug(2) << "CLI - Command: " << Redact::text(m_arguments.mid(1).join(QLatin1Char(' ')));

    // loadConfig() has already printed the reason, so calling fail() here would give a second
    // line.
    if (!loadConfig())
        return EXIT_FAILURE_CODE;
    buildProfiler();
    if (isCheck)
        return check();
    return command == QLatin1String("explain") ? explain(positional.at(1)) : fetch(positional.at(1));
}

// The scan is started before the catalogue is loaded and waited for afterwards, so the two can
// overlap. The report needs both. A catalogue that cannot be read ends the command without waiting
// for the scan.
int CommandLine::check()
{
    startScan();
    if (!loadCatalogue())
        return EXIT_FAILURE_CODE;
    waitForScan();
    // Every entry's version is asked for: read the property lists side by side first.
    m_profiler->sysData_readVersions(m_profiler->getWebAppList());

    const CheckReport report(*m_profiler, Redact::address(baseUrl() + webParameter("csvPath")),
                             QDateTime::currentDateTime());
    // --json takes precedence over --all, since the JSON document lists every entry anyway.
    write(stdout, m_parser.isSet(m_jsonOption) ? QString::fromUtf8(report.json())
                                              : report.text(m_parser.isSet(m_allOption)));
    const bool updates = report.hasUpdates();
    Debug(2) << "CLI - Check done: " << (updates ? "updates available" : "nothing to update");
    return updates ? EXIT_UPDATES : EXIT_OK;
}

int CommandLine::explain(const QString &name)
{
    startScan();
    if (!loadCatalogue())
        return EXIT_FAILURE_CODE;
    // The name must match exactly, including upper and lower case. Testing it before waitForScan()
    // lets a mistyped name fail without waiting.
    if (!m_profiler->getWebAppList().contains(name))
        return fail(QStringLiteral("'%1' is not in the catalogue").arg(name));
    waitForScan();
    QStringList lines = Explanation::lines(*m_profiler, name);
    // Each line is made printable before the join, so the line feeds added between them are left
    // alone.
    for (QString &line : lines)
        line = printable(line);
    write(stdout, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return EXIT_OK;
}

// Needs only the catalogue, so no scan is started: an entry can be fetched whether or not it is
// installed.
int CommandLine::fetch(const QString &name)
{
    if (!loadCatalogue())
        return EXIT_FAILURE_CODE;
    if (!m_profiler->getWebAppList().contains(name))
        return fail(QStringLiteral("'%1' is not in the catalogue").arg(name));
    // A --to folder is used as typed and may be relative: out, run from /tmp, becomes /tmp/out
    // below. The configured folder goes through resolveFolder() first.
    const QString folder = m_parser.isSet(m_toOption)
                               ? m_parser.value(m_toOption)
                               : DownloadTransfer::resolveFolder(m_config->getParameter(
                                     QStringLiteral("localconfig"), QStringLiteral("downloadFolder")));
    // The progress line is for a person watching; a log or a pipe gets none.
    Fetch fetch(*m_profiler, name, QDir(folder).absolutePath(), isatty(fileno(stderr)) == 1);
    // An empty path is the sign of failure; the reason is then in error().
    const QString path = fetch.run();
    if (path.isEmpty())
        return fail(fetch.error());
    write(stdout, printable(path) + QLatin1Char('\n'));
    return EXIT_OK;
}

bool CommandLine::loadConfig()
{
    const bool given = m_parser.isSet(m_configOption);
    const QString path = given ? m_parser.value(m_configOption)
                               : Identity::programFolder() + QStringLiteral("config.xml");
    // A missing file is a failure only when the user named it. For the default path it just means
    // the compiled-in defaults apply.
    if (given && !QFileInfo::exists(path)) {
        fail(QStringLiteral("cannot read the configuration %1: no such file").arg(path));
        return false;
    }
    // Without a file of the user's, the compiled-in defaults; nothing is written either way.
    m_config = ConfigManager::readOnly(path, given ? QString() : QStringLiteral(":/resources/default-config.xml"));
    if (!m_config->loadError().isEmpty()) {
        fail(QStringLiteral("cannot read the configuration %1: %2").arg(path, m_config->loadError()));
        return false;
    }
    return true;
}

QString CommandLine::webParameter(const char *key) const
{
    return m_config->getParameter(QStringLiteral("webconfig"), QLatin1String(key));
}

// Everything that needs the base address asks here, so a --base-url override reaches the Profiler,
// the log and the messages alike without touching the configuration.
QString CommandLine::baseUrl() const
{
    return m_parser.isSet(m_baseUrlOption) ? m_parser.value(m_baseUrlOption) : webParameter("baseURL");
}

// Must run after loadConfig(), whose settings it reads, and before any command. The public key is
// set here so that it is in place when loadCatalogue() fetches.
void CommandLine::buildProfiler()
{
    m_profiler = std::make_unique<Profiler>(baseUrl(), webParameter("csvPath"), webParameter("csvSeparator"),
                                            webParameter("softPath"));
    // A signed catalogue is checked here as in the window.
    m_profiler->webData_setPublicKey(webParameter("publicKey"));
    Debug(2) << "Config - Base URL: " << Redact::address(baseUrl());
    Debug(2) << "Config - CSV: " << Redact::address(webParameter("csvPath"));
}

bool CommandLine::loadCatalogue()
{
    m_profiler->webData_update();
    // Success is judged by the names that came out, so a catalogue that yields no entry counts as
    // a failure too.
    if (!m_profiler->getWebAppList().isEmpty())
        return true;
    fail(QStringLiteral("cannot read the catalogue at %1: %2")
             .arg(Redact::address(baseUrl() + webParameter("csvPath")), m_profiler->webData_lastError()));
    return false;
}

void CommandLine::startScan()
{
    m_profiler->sysData_update_thread();
}

void CommandLine::waitForScan()
{
    QEventLoop loop;
    // Connected before the test below: in the other order, a scan finishing in between could go
    // unnoticed and leave the loop running forever.
    QObject::connect(m_profiler.get(), &Profiler::workFinished, &loop, &QEventLoop::quit);
    // The relay is queued: a scan stored before this check still ends the loop at once.
    if (!m_profiler->sysData_hasData())
        loop.exec();
}

// Returns the failure code so that a command can end with return fail(...); the bool helpers
// ignore it and return false. The stderr line does not depend on --verbose.
int CommandLine::fail(const QString &text)
{
    // Names and server texts in it may hold anything: the line stays one line.
    const QString message = printable(text);
    Debug(0) << "CLI - " << message;
    write(stderr, PROGRAM + QStringLiteral(": ") + message + QLatin1Char('\n'));
    return EXIT_FAILURE_CODE;
}
