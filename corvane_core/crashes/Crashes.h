#pragma once
// CV.Crashes: crash capture, crash records and their upload. The boot installs it with
// tryInstallCrashReporting(parseCrashSettings(map), hooks); see README.md.

#include "corvane_core/crashes/CrashFrames.h"
#include "corvane_core/crashes/CrashRecorder.h"
#include "corvane_core/crashes/CrashReport.h"
#include "corvane_core/crashes/CrashReporter.h"
#include "corvane_core/crashes/CrashSettings.h"
#include "corvane_core/crashes/CrashStore.h"
#include "corvane_core/crashes/InstallId.h"
