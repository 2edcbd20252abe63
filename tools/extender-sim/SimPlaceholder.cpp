// Replaced as the simulator arrives.
