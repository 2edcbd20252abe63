// Replaced as the device layer arrives.
