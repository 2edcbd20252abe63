// Replaced as the update dialog arrives.
