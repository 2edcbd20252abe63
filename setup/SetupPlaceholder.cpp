// Replaced as the settings files arrive.
