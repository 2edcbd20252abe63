// Replaced as the setup windows arrive.
