set3 login %%include%%part.inc%%
