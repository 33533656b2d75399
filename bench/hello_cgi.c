/* Minimal CGI: the yardstick for the start-up cost of a CGI program.
   Built statically by bench/cgi_bench.sh; the system tests use it too.
   With -DHELLO_PAUSE_US=1000 it pauses as a page that takes the user lock. */
#include <stdio.h>
#include <stdlib.h>
#ifdef HELLO_PAUSE_US
#include <unistd.h>
#endif

int main(void)
{
    const char *q = getenv("QUERY_STRING");
#ifdef HELLO_PAUSE_US
    /* The floor of a page that takes the user lock: the pause after a lock is taken. */
    usleep(HELLO_PAUSE_US);
#endif
    fputs("Content-Type: text/html\r\n\r\n"
          "<!DOCTYPE html>\n<html><head><title>hello</title>"
          "<link rel=\"icon\" href=\"data:,\"></head>\n"
          "<body><p id=\"greeting\">Hello from CGI</p>", stdout);
    /* Echo only a plain query (letters, digits, '=', '&') so nothing from
       the request reaches the page unescaped. */
    if (q && *q) {
        const char *p;
        for (p = q; *p; p++)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                  (*p >= '0' && *p <= '9') || *p == '=' || *p == '&'))
                break;
        if (!*p)
            printf("<p id=\"query\">%s</p>", q);
    }
    fputs("</body></html>\n", stdout);
    return 0;
}
