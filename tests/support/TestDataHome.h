#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points XDG_DATA_HOME at a fresh temporary folder for as long as it lives.
class TestDataHome
{
public:
    TestDataHome();
    ~TestDataHome();
    TestDataHome(const TestDataHome&) = delete;
    TestDataHome& operator=(const TestDataHome&) = delete;

    QString Path() const;
    // <data home>/Brimvale/Vantrel, not created.
    QString SettingsFolder() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};
