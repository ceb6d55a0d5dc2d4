#pragma once

#include "ConfigManager.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <memory>
#include <optional>

class Profiler;

// One run of velquorin-cli: its options, the settings it reads (never writes) and the profiler
// they build. exec() returns the process's exit code.
class CommandLine
{
public:
    explicit CommandLine(const QStringList &arguments);
    ~CommandLine();

    int exec();

    static constexpr int EXIT_OK = 0;
    static constexpr int EXIT_FAILURE_CODE = 1;
    static constexpr int EXIT_UPDATES = 100;

    static const QString LOG_FILE_NAME;

private:
    int check();
    int explain(const QString &name);
    int fetch(const QString &name);

    // The settings file named by --config, or the user's as the window reads it.
    bool loadConfig();
    QString webParameter(const char *key) const;
    // The catalogue's address as configured, --base-url applied.
    QString baseUrl() const;
    void buildProfiler();
    bool loadCatalogue();
    // Starts the scan on the scanner's thread; waitForScan() returns once it is stored.
    void startScan();
    void waitForScan();

    // One line on stderr (and in the log) and the failure exit code.
    int fail(const QString &text);

    QStringList m_arguments;
    QCommandLineParser m_parser;
    QCommandLineOption m_configOption;
    QCommandLineOption m_baseUrlOption;
    QCommandLineOption m_verboseOption;
    QCommandLineOption m_allOption;
    QCommandLineOption m_jsonOption;
    QCommandLineOption m_toOption;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    std::optional<ConfigManager> m_config;
    std::unique_ptr<Profiler> m_profiler;
};
