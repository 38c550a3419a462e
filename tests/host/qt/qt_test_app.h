// One QApplication per test process on the offscreen platform, with the
// per-user settings store in a temporary folder of its own, in one font.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace norvane::testing {

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvane-qt-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        config_dir_ = pattern;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // The widgets' sizes follow the font, and the system's default font
        // is whatever the machine has (DejaVu Sans on one, Liberation Mono
        // where only the Liberation fonts are installed): the window's tests
        // lay out in one font the project installs, at the default's size.
        QFont font = QApplication::font();
        font.setFamily(QString::fromLatin1(FONT_FAMILY));
        QApplication::setFont(font);
        ASSERT_EQ(QFontInfo(font).family().toStdString(), FONT_FAMILY)
            << "the window's tests need " << FONT_FAMILY << " (fonts-liberation2, scripts/setup.sh installs it)";
    }
    static constexpr const char* FONT_FAMILY = "Liberation Sans";
    void TearDown() override
    {
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(config_dir_, ec);
    }

private:
    int argc_ = 1;
    char name_[16] = "norvane-test";
    char* argv_[2] = {name_, nullptr};
    std::string config_dir_;
    std::unique_ptr<QApplication> app_;
};

// Every font family the machine has for Latin text (an alias such as
// "Sans Serif" counts as the family it stands for), each once, at the
// application font's size.
inline std::vector<QFont> machine_fonts()
{
    std::vector<QFont> fonts;
    std::set<QString> seen;
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
        QFont font = QApplication::font();
        font.setFamily(family);
        if (seen.insert(QFontInfo(font).family()).second)
            fonts.push_back(font);
    }
    return fonts;
}

// The application's font for as long as it lives (new widgets take it),
// then the one before.
class ApplicationFont {
public:
    explicit ApplicationFont(const QFont& font) : before_(QApplication::font()) { QApplication::setFont(font); }
    ~ApplicationFont() { QApplication::setFont(before_); }
    ApplicationFont(const ApplicationFont&) = delete;
    ApplicationFont& operator=(const ApplicationFont&) = delete;

private:
    QFont before_;
};

// Runs the event loop until `done` holds or `limit_ms` passed.
template <class Pred>
bool process_events_until(Pred done, int limit_ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace norvane::testing
