#pragma once

#include <QString>

// Outcome of writing one of the setup files. Error is empty when Ok.
struct FileWriteResult
{
    bool Ok = false;
    QString Error;
};
