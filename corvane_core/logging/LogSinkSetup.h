#pragma once
// Installing the configured sinks on the root logger, once per process.

#include "corvane_core/logging/LogShipper.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/logging/LoggingSettings.h"
#include "corvane_core/logging/RotatingLogFiles.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {

class CVLogBuffer;
class NativeLogSink;
class BreadcrumbLogSink;

// What installLogSinks put in place.
struct InstalledLogSinks {
    std::shared_ptr<CVLogger> root;
    std::shared_ptr<CVLogBuffer> buffer;
    std::shared_ptr<RotatingLogFiles> file;
    std::shared_ptr<NativeLogSink> console;
    std::shared_ptr<CVLogShipper> shipper;
    std::shared_ptr<BreadcrumbLogSink> breadcrumbs;
    // The root logger's threshold from the logging settings.
    CVLogLevel level = CVLogLevel::info;
};

// What the shipper needs from the crash reporter and the transport.
struct LogSinkHooks {
    // The installation's id shared with crash reports; by default a fresh one.
    std::function<std::string()> installId;
    // By default postClientLogs.
    LogPostFunction post;
};

// Installs the sinks once: a later call answers the first installation. Answers none (and installs
// nothing) under CORVANE_TEST_MODE=true, and when building the sinks fails.
std::shared_ptr<const InstalledLogSinks> installLogSinks(const LoggingSettings& settings, LogSinkHooks hooks = {});

// The root threshold the installation configured (info until one installed sinks): the level an
// app's own switch of more detailed logging goes back to.
CVLogLevel configuredLogLevel();

// Replaces the root logger: [a new default buffer, the registered file sink if any, extra…].
void configureLogSinks(CVLogLevel level, std::vector<std::shared_ptr<CVLogSink>> extra);

// Makes the sink the registered file sink: a previous one leaves the root logger and is closed;
// the new one is appended to the current root logger.
void setLogFileSink(std::shared_ptr<RotatingLogFiles> sink);
std::shared_ptr<RotatingLogFiles> logFileSink();

// CORVANE_LOG_DIR (trimmed, not "/"), else $XDG_DATA_HOME/kestrine/corvane-logs, else
// $HOME/.local/share/kestrine/corvane-logs; none without any of them.
std::optional<std::string> logDirectory();

// A RotatingLogFiles in logDirectory() with the settings' numbers, pruned at once; nothing is opened
// until the first record. None without a directory.
std::shared_ptr<RotatingLogFiles> openLogFileSink(const LoggingSettings& settings);

// A fresh install id: 32 lower-case hexadecimal characters.
std::string newLogInstallId();

// Tests: forgets the installation and the registered file sink, and puts a default root logger back.
void resetLogSinksForTesting();

} // namespace cv
