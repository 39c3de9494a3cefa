#pragma once
// A fake default handler of outside addresses: a desktop file of our own, made the default of the
// given x-scheme-handler types in a temporary XDG_DATA_HOME / XDG_CONFIG_HOME (an [Default
// Applications] entry of its mimeapps.list). Its Exec runs a recorder script that writes each
// argument it receives as one line to the file named by FAKE_OPENER_LOG.
//
// GIO reads these folders once per process: install the opener before anything asks GIO for an
// application (a static object of the test program does).

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrine::testing {

class FakeOpener {
public:
    explicit FakeOpener(const std::vector<std::string>& schemes)
    {
        gchar* root = g_dir_make_tmp("kestrine-opener-XXXXXX", nullptr);
        m_root = root ? root : "/tmp";
        g_free(root);
        std::string data = m_root + "/data", config = m_root + "/config", apps = data + "/applications";
        g_mkdir_with_parents(apps.c_str(), 0700);
        g_mkdir_with_parents(config.c_str(), 0700);
        m_log = m_root + "/opened.txt";
        std::string script = m_root + "/record-opened";
        write(script, "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$FAKE_OPENER_LOG\"; done\n");
        g_chmod(script.c_str(), 0700);
        std::string types;
        for (const auto& scheme : schemes)
            types += "x-scheme-handler/" + scheme + ";";
        write(apps + "/kestrine-fake-opener.desktop",
            "[Desktop Entry]\nType=Application\nName=Fake opener\nExec=" + script + " %u\nMimeType=" + types + "\nNoDisplay=true\n");
        std::string defaults = "[Default Applications]\n";
        for (const auto& scheme : schemes)
            defaults += "x-scheme-handler/" + scheme + "=kestrine-fake-opener.desktop\n";
        write(config + "/mimeapps.list", defaults);
        write(apps + "/mimeapps.list", defaults);
        g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
        g_setenv("FAKE_OPENER_LOG", m_log.c_str(), TRUE);
    }

    // The lines written so far.
    std::vector<std::string> opened() const
    {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    const std::string& logPath() const { return m_log; }

private:
    static void write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    }
    std::string m_root;
    std::string m_log;
};

} // namespace kestrine::testing
