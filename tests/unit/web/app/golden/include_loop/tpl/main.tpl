start
%%include%%self.inc%%
end
