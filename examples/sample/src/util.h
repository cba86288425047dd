/* Declares run(), whose return value main() passes on as the exit status. */
int run(void);
