/*
 * Sets XDG_DATA_HOME to a temporary folder and restores it on destruction, keeping whether it was
 * set so it is unset again when it was not.
 */
#include "tests/support/TestDataHome.h"

#include <QDir>

TestDataHome::TestDataHome()
    : m_previous(qgetenv("XDG_DATA_HOME"))
    , m_hadPrevious(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path()));
}

TestDataHome::~TestDataHome()
{
    if (m_hadPrevious)
        qputenv("XDG_DATA_HOME", m_previous);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TestDataHome::Path() const
{
    return m_dir.path();
}

QString TestDataHome::SettingsFolder() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("Brimvale/Vantrel"));
}
