message(FATAL_ERROR "${PATH} ${TEXT}")
