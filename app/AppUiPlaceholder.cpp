// Replaced as the application shell windows arrive.
