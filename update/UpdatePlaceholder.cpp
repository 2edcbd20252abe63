// Replaced as the version check arrives.
