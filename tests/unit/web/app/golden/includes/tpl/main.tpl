A %%include%%part.inc%% B
missing: %%include%%nothere.inc%%
dotdot: %%include%%../tpl/part.inc%%
absolute: %%include%%/etc/passwd%%
program name: %%include%%$good%%
request name: %%include%%$fromreq%%
user name: %%include%%$fromuser%%
