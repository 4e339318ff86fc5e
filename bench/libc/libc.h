/* The few C library declarations the benchmark's C sources need. They are compiled freestanding:
   no C library headers, and the functions declared here get empty definitions at link time. */
#ifndef BENCH_LIBC_H
#define BENCH_LIBC_H
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef long time_t;
typedef struct bench_file FILE;
struct tm {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};

void *memcpy(void *, const void *, size_t);
void *memmove(void *, const void *, size_t);
void *memset(void *, int, size_t);
int memcmp(const void *, const void *, size_t);
void *memchr(const void *, int, size_t);
size_t strlen(const char *);
int strcmp(const char *, const char *);
int strncmp(const char *, const char *, size_t);
char *strchr(const char *, int);
char *strrchr(const char *, int);
size_t strcspn(const char *, const char *);
size_t strspn(const char *, const char *);
char *strcpy(char *, const char *);
char *strncpy(char *, const char *, size_t);
char *strstr(const char *, const char *);

void *malloc(size_t);
void *realloc(void *, size_t);
void free(void *);
void *calloc(size_t, size_t);
void qsort(void *, size_t, size_t, int (*)(const void *, const void *));
void abort(void);
void exit(int);
char *getenv(const char *);
int atoi(const char *);
double strtod(const char *, char **);
long strtol(const char *, char **, int);

int isspace(int);
int isalnum(int);
int isalpha(int);
int isdigit(int);
int isxdigit(int);
int isprint(int);
int islower(int);
int isupper(int);
int tolower(int);
int toupper(int);

time_t time(time_t *);
struct tm *localtime(const time_t *);
struct tm *gmtime(const time_t *);

extern FILE *stdout, *stderr;
int printf(const char *, ...);
int fprintf(FILE *, const char *, ...);
int vfprintf(FILE *, const char *, va_list);
int sprintf(char *, const char *, ...);
int snprintf(char *, size_t, const char *, ...);
int fflush(FILE *);
int fputs(const char *, FILE *);

double floor(double);
double ceil(double);
double trunc(double);
double round(double);
double fabs(double);
double sqrt(double);
double pow(double, double);
double exp(double);
double log(double);
double log2(double);
double log10(double);
double sin(double);
double cos(double);
double tan(double);
double asin(double);
double acos(double);
double atan(double);
double atan2(double, double);
double sinh(double);
double cosh(double);
double tanh(double);
double asinh(double);
double acosh(double);
double atanh(double);
double fmod(double, double);
double ldexp(double, int);
double frexp(double, int *);
double modf(double, double *);
#define NAN (__builtin_nan(""))
#define INFINITY (__builtin_inf())
#define HUGE_VAL (__builtin_huge_val())
#define isnan(x) __builtin_isnan(x)
#define isinf(x) __builtin_isinf(x)

#define assert(x) ((void)0)
#define EOF (-1)
#define RAND_MAX 0x7fffffff
#define EXIT_FAILURE 1
#define EXIT_SUCCESS 0
#endif
